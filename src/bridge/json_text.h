// JSON text for scripts evaluated in the page (dump_json, shell/command.h, replaces invalid UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "shell/command.h"

namespace kv::bridge {

using kv::dump_json;

// `text` as a JSON string literal, which is also a valid script expression.
inline std::string json_string(std::string_view text) {
  return dump_json(Json(std::string(text)));
}

}  // namespace kv::bridge
