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

bool is_http_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_token_char(char c) {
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
  const auto slash = value.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const auto type = value.substr(0, slash);
  auto subtype = value.substr(slash + 1);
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
  if (!is_header_text(*value)) return fail(prefix + "string");
  const auto id = parse_u32(*value);
  if (!id) return fail(prefix + "numeric string");
  return *id;
}

Result<std::uint32_t> record_id(const Json& record, const char* field) {
  const auto it = record.find(field);
  if (it == record.end()) return fail(std::string("missing field `") + field + "`");
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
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

bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

// Steps 1 to 3 of decoding a request: what can be read before the invoke key is compared.
struct RequestHead {
  std::string command;
  std::string content_type;
  std::string essence;
  std::string invoke_key;
};

Result<RequestHead> decode_head(const platform::SchemeRequest& request) {
  RequestHead head;
  // 1. Command name.
  head.command = formats::percent_decode(url_path(request.url));

  // 2. Content type.
  head.content_type = kOctetStream;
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

Result<Call> decode_scheme_request(const platform::SchemeRequest& request) {
  auto head = decode_head(request);
  if (!head) return fail(head.error());
  Call call;
  call.command = std::move(head->command);
  call.invoke_key = std::move(head->invoke_key);
  const std::string& content_type = head->content_type;
  const std::string& essence = head->essence;

  // 4. Caller URL.
  const auto* origin = find_header(request.headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_header_text(*origin)) return fail("Origin header value must be a string");
  if (!formats::Url::parse(*origin)) return fail("Origin header is not a valid URL");
  call.caller_url = *origin;

  // 5, 6. Callback ids.
  auto callback = id_header(request.headers, kCallbackHeader, "callback");
  if (!callback) return fail(callback.error());
  call.callback = *callback;
  auto error = id_header(request.headers, kErrorHeader, "error");
  if (!error) return fail(error.error());
  call.error = *error;

  // 7. Payload.
  if (essence == kOctetStream) {
    call.payload = Bytes(request.body.begin(), request.body.end());
  } else if (essence == kJson) {
    if (request.body.empty()) {
      call.payload = Json::object();
    } else {
      auto body = parse_page_json(request.body);
      if (!body) return fail(body.error());
      call.payload = std::move(*body);
    }
  } else {
    std::string_view shown = content_type;
    while (!shown.empty() && is_http_whitespace(shown.front())) shown.remove_prefix(1);
    while (!shown.empty() && is_http_whitespace(shown.back())) shown.remove_suffix(1);
    return fail("content type " + std::string(shown) + " is not implemented");
  }

  call.headers = request.headers;
  return call;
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
  if (const auto payload = record.find("payload"); payload != record.end())
    call.payload = std::move(*payload);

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

  auto key = record_string(record, kInvokeKeyField);
  if (!key) return fail(key.error());
  call.invoke_key = std::move(*key);
  call.caller_url = std::move(page_url);
  return call;
}

}  // namespace kv::bridge
