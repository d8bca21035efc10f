// libFuzzer target for the posted-message decoder: arbitrary text as the message record. Whatever
// decodes must carry the record's own values, and the error text (shown in the page's console)
// must be writable as a JSON string.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/json_text.h"
#include "bridge/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
  const auto* payload = std::get_if<Json>(&call->payload);
  if (!payload) std::abort();
  (void)bridge::dump_json(*payload);
  return 0;
}
