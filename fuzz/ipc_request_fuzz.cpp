// libFuzzer target for the IPC scheme's request decoder: method, URL, headers and body as bytes.
//
// Input: the method and URL on the first line (separated by a space), then header lines
// "name: value" up to an empty line, then the body. Whatever decodes must hold together: the ids
// are the headers' numbers, the key and the caller are header text, the payload has the kind the
// content type names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/request.h"
#include "config/names.h"

namespace {

using namespace kv;

std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  platform::SchemeRequest request;
  const std::string_view first = next_line(rest);
  const auto space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  request.url = std::string(space == std::string_view::npos ? std::string_view() : first.substr(space + 1));
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  request.body.assign(rest.begin(), rest.end());

  auto call = bridge::decode_scheme_request(request);
  if (!call) {
    if (call.error().empty()) std::abort();
    return 0;
  }
  const auto* callback = bridge::find_header(request.headers, bridge::kCallbackHeader);
  const auto* error = bridge::find_header(request.headers, bridge::kErrorHeader);
  if (!callback || !error || bridge::parse_u32(*callback) != call->callback ||
      bridge::parse_u32(*error) != call->error)
    std::abort();
  if (!bridge::is_header_text(call->invoke_key) || !bridge::is_header_text(call->caller_url)) std::abort();
  if (call->headers.size() != request.headers.size()) std::abort();
  if (const auto* bytes = std::get_if<Bytes>(&call->payload); bytes && *bytes != request.body) std::abort();
  // The payload goes back into page scripts as JSON text; that must never throw.
  if (const auto* json = std::get_if<Json>(&call->payload))
    (void)json->dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
