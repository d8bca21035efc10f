// Decoding of calls from both transports: the custom-scheme request and the posted message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "formats/url.h"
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
  std::optional<formats::Url> caller;    // caller_url parsed, when decoding did so already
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

// How large a call's body may be; a larger one is refused with body_too_large() before more than
// the limit has been read. A JSON body costs a multiple of its size once parsed, raw bytes only
// themselves. A posted message is JSON: the limit holds for its whole text.
inline constexpr std::size_t kMaxJsonBody = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxRawBody = 256 * 1024 * 1024;

// "payload too large: a JSON body may be at most 67108864 bytes (64 MiB)", and the raw-bytes form.
std::string body_too_large(bool json);

// A "POST" to the IPC scheme decoded from what comes before its body: every field of the call but
// the payload, and how that is to be read.
struct SchemeCall {
  Call call;
  bool json = false;  // the body is JSON (else raw bytes)
  std::size_t body_limit() const { return json ? kMaxJsonBody : kMaxRawBody; }
};

// Steps 1 to 6 of decoding, and whether the content type is one that can be read; the error is the
// text the request is answered with (status 500).
Result<SchemeCall> decode_scheme_head(const platform::SchemeRequest& request);

// The call with the payload read from its body (at most head.body_limit() bytes).
Result<Call> with_scheme_payload(SchemeCall head, Bytes body);

// A "POST" to the IPC scheme whose body has been read: both of the above.
Result<Call> decode_scheme_request(const platform::SchemeRequest& request, Bytes body);

// The members of a posted message that say who calls what, as the bridge's transport writes them
// at the start of the record: read by a scan of at most kMaxRecordHead bytes that decodes nothing
// else. The scan stops at the first member that is none of these (the payload, the options) or
// whose value is not of the expected kind; what it did not reach is left empty.
struct RecordHead {
  std::optional<std::string> invoke_key;
  std::optional<std::string> command;
  std::optional<std::uint32_t> callback;
  std::optional<std::uint32_t> error;
  bool complete() const { return invoke_key && command && callback && error; }
};
inline constexpr std::size_t kMaxRecordHead = 64 * 1024;
RecordHead scan_record_head(std::string_view text);

// A posted message record. The error is the decoder's message, without the "JSON error: " prefix.
Result<Call> decode_posted_message(std::string_view text, std::string page_url);

}  // namespace kv::bridge
