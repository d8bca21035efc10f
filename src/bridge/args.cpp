/*
 * Looks up one argument in a call's payload and words the errors for a bad one. arg_value finds
 * the JSON value, which the typed readers in the header then convert, and channel_arg does both
 * steps for a page channel. Failures are returned as results that carry the finished message.
 */
#include "bridge/args.h"

#include "bridge/bridge.h"
#include "bridge/json_text.h"

namespace kv::bridge {

namespace {

// Static, so the pointer that arg_value hands out for an absent key stays valid after the call.
const Json& null_json() {
  static const Json null;
  return null;
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump_json(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_json(value) + "`";
    case Json::value_t::string:
      return "string " + dump_json(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// The integer 7 where text was wanted gives "invalid type: integer `7`, expected a string".
std::string invalid_type_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

// The pointer refers into the request's payload, so the request must outlive it with that payload
// unchanged. A key that is present with null passes even when required; the conversion then
// decides.
Result<const Json*> arg_value(const CommandRequest& request, std::string_view key, bool required) {
  const std::string command = request.command;
  const auto* json = std::get_if<Json>(&request.payload);
  if (!json) {
    return fail(invalid_args(key, command,
                             "command " + command + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  }
  // A payload that is JSON but not an object counts as lacking the key.
  if (json->is_object()) {
    const auto it = json->find(std::string(key));
    if (it != json->end()) return &*it;
  }
  if (required)
    return fail(
        invalid_args(key, command, "command " + command + " missing required key " + std::string(key)));
  return &null_json();
}

Result<Channel> channel_arg(const CommandRequest& request, std::string_view key) {
  auto value = arg_value(request, key, true);
  if (!value) return fail(value.error());
  auto id = parse_channel_value(**value);
  if (!id) return fail(invalid_args(key, request.command, id.error()));
  // The bridge pointer of a request can be null, and the next line dereferences it.
  if (!request.bridge) return fail(invalid_args(key, request.command, "no page bridge carried this call"));
  return request.bridge->channel(request.webview, request.page_load, *id);
}

}  // namespace kv::bridge
