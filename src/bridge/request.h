// Decoding of calls from both transports: the custom-scheme request and the posted message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/headers.h"
#include "platform/platform.h"
#include "shell/command.h"

namespace kv::bridge {

// One decoded call, before the invoke key and the access check have been looked at.
struct Call {
  std::string command;  // full name, e.g. "plugin:app|version"
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  Payload payload = Json::object();
  platform::Headers headers;
  std::string invoke_key;
  std::string caller_url;                // the Origin (custom scheme) or the posting page's URL (message)
  bool custom_protocol_blocked = false;  // posted messages only
};

// Tab or visible ASCII (0x20 to 0x7E) only; what a header value must be to be read as text.
bool is_header_text(std::string_view value);

// An unsigned 32-bit decimal: optional leading "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The first header of that name, compared without regard to case.
using platform::find_header;

// The invoke key of a "POST" to the IPC scheme, read without looking at the body; the error is the
// decoding message of the steps before it (command name, content type, the key header itself).
Result<std::string> scheme_invoke_key(const platform::SchemeRequest& request);

// A "POST" to the IPC scheme. The error is the text the request is answered with (status 500).
Result<Call> decode_scheme_request(const platform::SchemeRequest& request);

// A posted message record. The error is the decoder's message, without the "JSON error: " prefix.
Result<Call> decode_posted_message(std::string_view text, std::string page_url);

}  // namespace kv::bridge
