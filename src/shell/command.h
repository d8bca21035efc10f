// What a command handler receives and how it answers. Shared by the bridge, the built-in modules
// and the services.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace kv {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// JSON text of `value`. Invalid UTF-8 in a string is replaced rather than thrown on: a reply must
// never take the process down.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The arguments of a call: a JSON object keyed by argument name, or raw bytes.
using Payload = std::variant<Json, Bytes>;

struct InvokeResponse {
  enum class Kind { Json, Raw, Error };
  Kind kind = Kind::Json;
  std::string json;  // JSON text for Json and Error
  Bytes bytes;       // for Raw

  static InvokeResponse ok(const Json& value) { return {Kind::Json, dump_json(value), {}}; }
  static InvokeResponse ok_raw(Bytes bytes) { return {Kind::Raw, {}, std::move(bytes)}; }
  static InvokeResponse error(const Json& value) { return {Kind::Error, dump_json(value), {}}; }
  static InvokeResponse error(std::string_view message) { return error(Json(std::string(message))); }
  // Message texts of every string type, without the ambiguity between Json and string_view.
  static InvokeResponse error(const std::string& message) { return error(std::string_view(message)); }
  static InvokeResponse error(const char* message) { return error(std::string_view(message)); }
};

// Called exactly once per call, from any thread.
using Responder = std::function<void(InvokeResponse)>;

class Shell;
namespace bridge {
class Bridge;
}

struct CommandRequest {
  std::string key;      // full command key, e.g. "plugin:app|version"
  std::string command;  // the part after the first "|"
  Payload payload = Json::object();
  platform::Headers headers;
  std::string window_label;
  std::string webview_label;
  platform::WebviewId webview = 0;
  std::uint64_t page_load = 0;  // which page load of the webview made the call; replies go only to it
  Shell* shell = nullptr;
  bridge::Bridge* bridge = nullptr;  // the bridge that carried the call (page channels)
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Runs on a worker thread. Returns false, without answering, when this handler has no such
  // command; otherwise `respond` is called exactly once, now or later from any thread.
  virtual bool invoke(CommandRequest& request, Responder respond) = 0;
};

}  // namespace kv
