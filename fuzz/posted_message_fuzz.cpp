// libFuzzer target for the posted-message decoder and the scan of a record's start: arbitrary text
// as the message record. Whatever decodes must carry the record's own values, the error text
// (shown in the page's console) must be writable as a JSON string, and the scan must agree with
// the decoder on the members it read (a member repeated later in the record aside).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/json_text.h"
#include "bridge/request.h"
#include "config/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto head = bridge::scan_record_head(text);
  auto call = bridge::decode_posted_message(text, "app://localhost/index.html");
  if (!call) {
    if (call.error().empty()) std::abort();
    (void)bridge::json_string("JSON error: " + call.error());
    return 0;
  }
  if (call->caller_url != "app://localhost/index.html") std::abort();
  const auto record = Json::parse(text);  // the decoder accepted it, so the library does too
  if (record.at("cmd").get<std::string>() != call->command) std::abort();
  if (record.at("callback").get<std::uint64_t>() != call->callback) std::abort();
  if (record.at("error").get<std::uint64_t>() != call->error) std::abort();
  const auto once = [&](std::string_view member) {
    const std::string quoted = "\"" + std::string(member) + "\"";
    // A member name spelt with escapes is not found by the search: no claim then.
    return text.find("\\u") == std::string_view::npos && text.find(quoted) == text.rfind(quoted);
  };
  if (head.command && once("cmd") && *head.command != call->command) std::abort();
  if (head.callback && once("callback") && *head.callback != call->callback) std::abort();
  if (head.error && once("error") && *head.error != call->error) std::abort();
  if (head.invoke_key && once(bridge::kInvokeKeyField) && *head.invoke_key != call->invoke_key) std::abort();
  const auto* payload = std::get_if<Json>(&call->payload);
  if (!payload) std::abort();
  (void)bridge::dump_json(*payload);
  return 0;
}
