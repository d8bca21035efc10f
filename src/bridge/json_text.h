// JSON text for scripts evaluated in the page. Invalid UTF-8 from a page or a command is replaced
// rather than thrown on: a reply must never take the process down.
#pragma once

#include <string>
#include <string_view>

#include "shell/command.h"

namespace kv::bridge {

inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `text` as a JSON string literal, which is also a valid script expression.
inline std::string json_string(std::string_view text) { return dump_json(Json(std::string(text))); }

}  // namespace kv::bridge
