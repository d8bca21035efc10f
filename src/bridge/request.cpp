/*
 * Turns a page's call, arriving either as a scheme request with headers and a body or as a posted
 * JSON record, into one Call. For a scheme request, decode_head reads command, content type and
 * invoke key, decode_scheme_head adds the caller and the callback ids, and with_scheme_payload
 * joins the body, so the head can be judged before the body is there. A posted record is parsed
 * whole by decode_posted_message, while scan_record_head picks out its leading members without
 * parsing the rest. Decoding stops at the first failure, so the order of the checks decides which
 * message the sender gets.
 */
#include "bridge/request.h"

#include <cctype>

#include "bridge/args.h"
#include "bridge/json_text.h"
#include "bridge/page_json.h"
#include "config/names.h"
#include "formats/text.h"
#include "formats/url.h"

namespace kv::bridge {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kJson = "application/json";

// These four are also the characters JSON allows between tokens, which is why HeadScanner shares
// this test.
bool is_http_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_token_char(char c) {
  // Where char is signed, a byte above 0x7F is negative, and passing that to isalnum is undefined;
  // hence the cast.
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The essence ("type/subtype", lower case) of a media type, or nothing when it does not parse.
// Parameters are not needed here and are not validated.
std::optional<std::string> media_type_essence(std::string_view value) {
  while (!value.empty() && is_http_whitespace(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_http_whitespace(value.back())) value.remove_suffix(1);
  // The first slash divides the type. A second one stays in the subtype and fails the token check,
  // so "a/b/c" gives nothing.
  const auto slash = value.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const auto type = value.substr(0, slash);
  auto subtype = value.substr(slash + 1);
  // Without a ";" the find gives npos and the whole subtype is kept. " Application/JSON ;
  // charset=utf-8" ends as "application/json".
  subtype = subtype.substr(0, subtype.find(';'));
  while (!subtype.empty() && is_http_whitespace(subtype.back())) subtype.remove_suffix(1);
  if (subtype.empty()) return std::nullopt;
  for (char c : type)
    if (!is_token_char(c)) return std::nullopt;
  for (char c : subtype)
    if (!is_token_char(c)) return std::nullopt;
  return lower(type) + "/" + lower(subtype);
}

// The path of a URL of the form scheme://authority/path?query#fragment, without its leading "/".
std::string url_path(std::string_view url) {
  auto rest = url;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?#");
    rest.remove_prefix(path_start == std::string_view::npos ? rest.size() : path_start);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

std::string missing_header(std::string_view name) {
  return "missing " + std::string(name) + " header";
}

// One of the two callback-id headers; `role` is "callback" or "error".
Result<std::uint32_t> id_header(const platform::Headers& headers, std::string_view name,
                                std::string_view role) {
  const auto* value = find_header(headers, name);
  if (!value) return fail(missing_header(name));
  const std::string prefix =
      std::string(kPlatformWord) + " " + std::string(role) + " header value must be a ";
  // Tested ahead of the number, so that bytes which are not text are reported as "string" and
  // readable text such as "12a" as "numeric string".
  if (!is_header_text(*value)) return fail(prefix + "string");
  const auto id = parse_u32(*value);
  if (!id) return fail(prefix + "numeric string");
  return *id;
}

Result<std::uint32_t> record_id(const Json& record, const char* field) {
  const auto it = record.find(field);
  if (it == record.end()) return fail(std::string("missing field `") + field + "`");
  // The range is tested on the 64-bit value before narrowing; 4294967296 would otherwise wrap to
  // 0.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // Whole numbers outside the range, such as -1 or 4294967296, are reported as a wrong value; 1.5
  // or "7" falls through to the wrong-type message.
  if (it->is_number_integer() || it->is_number_unsigned())
    return fail("invalid value: " + describe_json(*it) + ", expected u32");
  return fail(invalid_type_reason(*it, "u32"));
}

Result<std::string> record_string(const Json& record, const char* field) {
  const auto it = record.find(field);
  if (it == record.end()) return fail(std::string("missing field `") + field + "`");
  if (!it->is_string()) return fail(invalid_type_reason(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace

// An empty value passes, so callers that need content must find that out themselves, as parse_u32
// does for the ids.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

// Leading zeros are accepted ("007" is 7); an empty text or a lone "+" gives nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit sum cannot overflow, however long the text. "4294967295" passes and "4294967296" is
    // refused at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

// Steps 1 to 3 of decoding a request: what can be read before the invoke key is compared.
struct RequestHead {
  std::string command;
  // The value as received, parameters included, kept for the error message; decisions are taken on
  // essence.
  std::string content_type;
  std::string essence;
  std::string invoke_key;
};

// Shared by scheme_invoke_key and decode_scheme_head, so both refuse a bad request with the same
// message.
Result<RequestHead> decode_head(const platform::SchemeRequest& request) {
  RequestHead head;
  // 1. Command name.
  head.command = formats::percent_decode(url_path(request.url));

  // 2. Content type.
  head.content_type = kOctetStream;
  // An absent header, or one that is not readable text, leaves the raw-bytes default standing.
  // Readable text that is no media type, such as "json", fails below instead.
  if (const auto* value = find_header(request.headers, "Content-Type"); value && is_header_text(*value))
    head.content_type = *value;
  auto essence = media_type_essence(head.content_type);
  if (!essence) return fail("unknown content type");
  head.essence = std::move(*essence);

  // 3. Invoke key.
  const auto* key = find_header(request.headers, kInvokeKeyHeader);
  if (!key) return fail(missing_header(kInvokeKeyHeader));
  if (!is_header_text(*key))
    return fail(std::string(kPlatformWord) + " invoke key header value must be a string");
  head.invoke_key = *key;
  return head;
}

}  // namespace

Result<std::string> scheme_invoke_key(const platform::SchemeRequest& request) {
  auto head = decode_head(request);
  if (!head) return fail(head.error());
  return std::move(head->invoke_key);
}

std::string body_too_large(bool json) {
  // Shifting by 20 divides by 1048576, so 268435456 is shown as 256 MiB. The MiB figure is exact
  // only while the limits are whole multiples of that.
  return json ? "payload too large: a JSON body may be at most " + std::to_string(kMaxJsonBody) + " bytes (" +
                    std::to_string(kMaxJsonBody >> 20) + " MiB)"
              : "payload too large: a raw-bytes body may be at most " + std::to_string(kMaxRawBody) +
                    " bytes (" + std::to_string(kMaxRawBody >> 20) + " MiB)";
}

Result<SchemeCall> decode_scheme_head(const platform::SchemeRequest& request) {
  auto head = decode_head(request);
  if (!head) return fail(head.error());
  SchemeCall out;
  Call& call = out.call;
  // Only these two fields are moved out of head; its essence and content_type are still read
  // further down.
  call.command = std::move(head->command);
  call.invoke_key = std::move(head->invoke_key);

  // 4. Caller URL.
  const auto* origin = find_header(request.headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_header_text(*origin)) return fail("Origin header value must be a string");
  auto caller = formats::Url::parse(*origin);
  if (!caller) return fail("Origin header is not a valid URL");
  call.caller = std::move(*caller);
  // The header's own text is kept beside the parsed URL.
  call.caller_url = *origin;

  // 5, 6. Callback ids.
  auto callback = id_header(request.headers, kCallbackHeader, "callback");
  if (!callback) return fail(callback.error());
  call.callback = *callback;
  auto error = id_header(request.headers, kErrorHeader, "error");
  if (!error) return fail(error.error());
  call.error = *error;

  // 7, as far as the header decides it: a content type that cannot be read.
  if (head->essence == kJson) {
    out.json = true;
  } else if (head->essence != kOctetStream) {
    // The message shows the whole value with its parameters, for example "text/plain;
    // charset=utf-8", less the outer whitespace.
    std::string_view shown = head->content_type;
    while (!shown.empty() && is_http_whitespace(shown.front())) shown.remove_prefix(1);
    while (!shown.empty() && is_http_whitespace(shown.back())) shown.remove_suffix(1);
    return fail("content type " + std::string(shown) + " is not implemented");
  }

  // The request is const, so this is a copy; coming last, it costs nothing for a refused request.
  call.headers = request.headers;
  return out;
}

Result<Call> with_scheme_payload(SchemeCall head, Bytes body) {
  // Comes before the parser, so an oversized JSON body is refused without the cost of parsing it.
  if (body.size() > head.body_limit()) return fail(body_too_large(head.json));
  Call& call = head.call;
  // 7. Payload.
  if (!head.json) {
    call.payload = std::move(body);
  } else if (body.empty()) {
    // Empty text is not valid JSON, so a JSON call without a body is given an empty object rather
    // than a parse error.
    call.payload = Json::object();
  } else {
    auto json = parse_page_json(body);
    if (!json) return fail(json.error());
    body = {};  // the text can go before the command runs
    call.payload = std::move(*json);
  }
  // call is a reference into head, so a plain return would copy the payload, which can be as large
  // as the body limit.
  return std::move(call);
}

// The head is decoded first, so a request with both a bad header and an oversized body is answered
// for the header.
Result<Call> decode_scheme_request(const platform::SchemeRequest& request, Bytes body) {
  auto head = decode_scheme_head(request);
  if (!head) return fail(head.error());
  return with_scheme_payload(std::move(*head), std::move(body));
}

namespace {

// A scan over the start of a record that builds no value: each step either moves on or gives up.
class HeadScanner {
 public:
  explicit HeadScanner(std::string_view text) : text_(text.substr(0, kMaxRecordHead)) {}

  RecordHead scan() {
    RecordHead head;
    if (!take('{')) return head;
    // A closing brace is looked for only before the first member, for an empty object. After that
    // anything but a comma ends the scan, the closing brace included.
    for (bool first = true;; first = false) {
      if (first && peek('}')) return head;
      if (!first && !take(',')) return head;
      auto name = string_token();
      if (!name || !take(':')) return head;
      // Names are compared after decoding, so a name written with escapes is recognised just as
      // the full decoder would.
      const auto member = decode_string(*name);
      if (!member) return head;
      if (*member == "cmd" || *member == kInvokeKeyField) {
        auto value = string_token();
        if (!value) return head;
        auto text = decode_string(*value);
        if (!text) return head;
        (*member == "cmd" ? head.command : head.invoke_key) = std::move(*text);
      } else if (*member == "callback" || *member == "error") {
        auto value = id_token();
        if (!value) return head;
        (*member == "callback" ? head.callback : head.error) = *value;
      } else {
        // What was read so far is kept. If the payload stands before the invoke key, the key stays
        // empty and complete() is false.
        return head;  // the payload or the options: not scanned
      }
    }
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && is_http_whitespace(text_[at_])) ++at_;
  }
  // Moves past whitespace even when the answer is no, which is harmless between tokens; the
  // character itself is left for take.
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // A string token with its quotes, unchecked inside; nothing when it does not end in the scan.
  std::optional<std::string_view> string_token() {
    if (!peek('"')) return std::nullopt;
    for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        // Steps over the escaped character, so the inner quote in "a\"b" does not end the token.
        ++i;
      } else if (text_[i] == '"') {
        const auto token = text_.substr(at_, i + 1 - at_);
        at_ = i + 1;
        return token;
      }
    }
    return std::nullopt;
  }
  // A JSON integer that is an unsigned 32-bit id; anything else (sign, fraction, exponent, a
  // leading zero, too large) is left to the full decoder.
  std::optional<std::uint32_t> id_token() {
    skip_space();
    std::size_t end = at_;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const auto digits = text_.substr(at_, end - at_);
    // "0" is an id but "07" is not, as in JSON. A minus sign leaves no digits at all and ends here
    // too.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    // The digits of "1.5" or "1e3" are only the start of a longer number and must not be returned
    // as the id 1.
    if (end < text_.size() && std::string_view(".eE").find(text_[end]) != std::string_view::npos)
      return std::nullopt;
    at_ = end;
    return parse_u32(digits);
  }
  // The library decodes the one string (escapes, UTF-8 checks), so the text is the one that the
  // full decoder would give.
  static std::optional<std::string> decode_string(std::string_view token) {
    // The false turns exceptions off: malformed text gives a discarded value, which is not a
    // string and so becomes nothing.
    Json value = Json::parse(token, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }

  // Views the caller's buffer, which must outlive the scanner. The strings in the resulting
  // RecordHead are its own.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

RecordHead scan_record_head(std::string_view text) {
  return HeadScanner(text).scan();
}

Result<Call> decode_posted_message(std::string_view text, std::string page_url) {
  // The record wraps the payload: a payload may nest as deeply on either transport.
  auto parsed = parse_page_json(text, 1);
  if (!parsed) return fail(parsed.error());
  Json record = std::move(*parsed);
  if (!record.is_object()) return fail(invalid_type_reason(record, "struct message record"));

  Call call;
  auto command = record_string(record, "cmd");
  if (!command) return fail(command.error());
  call.command = std::move(*command);
  auto callback = record_id(record, "callback");
  if (!callback) return fail(callback.error());
  call.callback = *callback;
  auto error = record_id(record, "error");
  if (!error) return fail(error.error());
  call.error = *error;
  // A record without a payload keeps the empty object that Call starts with, whereas an explicit
  // null is passed on as null.
  if (const auto payload = record.find("payload"); payload != record.end())
    call.payload = std::move(*payload);

  // Absent and null mean the same here and for both members below: the defaults of Call stay.
  if (const auto options = record.find("options"); options != record.end() && !options->is_null()) {
    if (!options->is_object()) return fail(invalid_type_reason(*options, "struct options"));
    if (const auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object())
        return fail(invalid_type_reason(*headers, "a map of header names to strings"));
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return fail(invalid_type_reason(value, "a string"));
        call.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (const auto blocked = options->find("customProtocolIpcBlocked");
        blocked != options->end() && !blocked->is_null()) {
      if (!blocked->is_boolean()) return fail(invalid_type_reason(*blocked, "a boolean"));
      call.custom_protocol_blocked = blocked->get<bool>();
    }
  }

  // Read last, so a record with malformed options and no key is answered for the options.
  auto key = record_string(record, kInvokeKeyField);
  if (!key) return fail(key.error());
  call.invoke_key = std::move(*key);
  // Only the text is stored; caller stays empty, and whoever needs the parsed URL has to parse
  // this.
  call.caller_url = std::move(page_url);
  return call;
}

}  // namespace kv::bridge
