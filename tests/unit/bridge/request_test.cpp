// Decoding of calls: the custom-scheme request (every step and message, in order) and the posted
// message record.
#include "bridge/request.h"

#include <gtest/gtest.h>

#include <functional>

#include "bridge/page_json.h"

namespace kv::bridge {
namespace {

// Replaces whatever body the request had. The range constructor copies by length, so bodies with
// control or non-ASCII bytes arrive unchanged.
void set_body(platform::SchemeRequest& request, const std::string& body) {
  request.body = std::make_shared<platform::BytesBody>(Bytes(body.begin(), body.end()));
}

// Decodes a request as the bridge does once it has read the body.
Result<Call> decode_request(const platform::SchemeRequest& request) {
  // Stays empty when the request has no body object, so a missing body and a zero-length one
  // decode alike.
  Bytes body;
  // The outer value() unwraps the read's result and the inner one its optional. A body over
  // kMaxRawBody reads as nullopt, so the inner value() would throw here instead of giving a decode
  // error; tests of oversized bodies must not go through this helper.
  if (request.body) body = request.body->read(kMaxRawBody).value().value();
  return decode_scheme_request(request, std::move(body));
}

// Baseline that must decode without error, since the failure tests change it and blame the change
// for the outcome. The two ids differ, 11 and 12, so a decoder that swapped callback and error
// would be caught.
platform::SchemeRequest valid_request() {
  platform::SchemeRequest request;
  request.method = "POST";
  request.url = "ipc://localhost/plugin%3Aapp%7Cversion";
  request.headers = {{"Content-Type", "application/json"},
                     {"Kestravo-Invoke-Key", "0123456789abcdefghij"},
                     {"Origin", "app://localhost"},
                     {"Kestravo-Callback", "11"},
                     {"Kestravo-Error", "12"}};
  set_body(request, "{}");
  return request;
}

// Replaces a header, or removes it when value is nullopt; an empty string instead leaves the
// header present with no text. A replaced header moves to the end of the list.
void set_header(platform::SchemeRequest& request, const std::string& name, std::optional<std::string> value) {
  // Matches the exact spelling only, although the decoder ignores case. A name spelled differently
  // from valid_request would add a second header rather than replace the first.
  std::erase_if(request.headers, [&](const auto& h) { return h.first == name; });
  if (value) request.headers.emplace_back(name, *value);
}

TEST(SchemeDecoder, ValidRequestKeepsEveryPart) {
  auto request = valid_request();
  request.headers.emplace_back("X-Extra", "yes");
  auto call = decode_request(request);
  ASSERT_TRUE(call) << call.error();
  // The path segment plugin%3Aapp%7Cversion is percent-decoded: %3A becomes the colon and %7C the
  // bar.
  EXPECT_EQ(call->command, "plugin:app|version");
  EXPECT_EQ(call->callback, 11u);
  EXPECT_EQ(call->error, 12u);
  EXPECT_EQ(call->invoke_key, "0123456789abcdefghij");
  EXPECT_EQ(call->caller_url, "app://localhost");
  EXPECT_EQ(std::get<Json>(call->payload), Json::object());
  EXPECT_EQ(call->headers, request.headers);  // all request headers reach the command
}

TEST(SchemeDecoder, PayloadByContentType) {
  // Each row fills exactly one of json and raw, which says which alternative of the payload
  // variant must come back.
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::optional<Json> json;        // expected JSON payload
    std::optional<std::string> raw;  // expected raw payload
  };
  // An empty body under a JSON type counts as an empty object, not as a parse error. The type is
  // matched without regard to case and its parameters are ignored, so "Application/JSON;
  // charset=utf-8" still parses the body "[1]" as JSON.
  const Case cases[] = {
      {"application/json", "", Json::object(), {}},
      {"application/json", R"({"a":[1,2]})", Json{{"a", {1, 2}}}, {}},
      {"Application/JSON; charset=utf-8", "[1]", Json::array({1}), {}},
      {std::nullopt, "{}", {}, "{}"},  // no Content-Type: raw bytes
      {"application/octet-stream", "\x01\x02", {}, "\x01\x02"},
      {"application/json\x01", "xy", {}, "xy"},  // not header text: treated as absent
  };
  for (const auto& c : cases) {
    auto request = valid_request();
    set_header(request, "Content-Type", c.content_type);
    set_body(request, c.body);
    auto call = decode_request(request);
    ASSERT_TRUE(call) << c.body << ": " << call.error();
    // std::get throws if the variant holds the other alternative, so these lines check the kind of
    // payload as well as its value.
    if (c.json) {
      EXPECT_EQ(std::get<Json>(call->payload), *c.json) << c.body;
    }
    if (c.raw) {
      EXPECT_EQ(std::get<Bytes>(call->payload), Bytes(c.raw->begin(), c.raw->end())) << c.body;
    }
  }
}

TEST(SchemeDecoder, CallbackIds) {
  // The accepted form is one optional plus sign followed by decimal digits whose value fits 32
  // bits. Leading zeros are fine, so "007" gives 7. 4294967295 is the largest id and 4294967296 is
  // refused rather than wrapped to 0. Spaces, a minus sign, trailing letters and a sign without
  // digits are refused.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"+7", 7},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"007", 7},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"7a", std::nullopt},
      {"", std::nullopt},
      {" 7", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto request = valid_request();
    set_header(request, "Kestravo-Callback", text);
    auto call = decode_request(request);
    if (expected) {
      ASSERT_TRUE(call) << text;
      EXPECT_EQ(call->callback, *expected);
    } else {
      // A present but empty header also lands here: it gets the numeric message, not the one for a
      // missing header.
      ASSERT_FALSE(call) << text;
      EXPECT_EQ(call.error(), "Kestravo callback header value must be a numeric string") << text;
    }
  }
}

// Each row breaks one thing of a valid request; the rows also show the order of the checks, since
// a request is rejected with the first failing step's message.
TEST(SchemeDecoder, FailureMessages) {
  // change edits a fresh valid request in place; what only labels the row in failure output.
  struct Case {
    std::string what;
    std::function<void(platform::SchemeRequest&)> change;
    std::string message;
  };
  // Rows that break two things prove the order: content type syntax, invoke key, origin, callback
  // id, error id, and last the choice of payload decoder. Moving a step changes which message a
  // doubly broken request gets, so a reordering shows up here.
  const Case cases[] = {
      {"unparseable content type", [](auto& r) { set_header(r, "Content-Type", "json"); },
       "unknown content type"},
      {"content type without subtype", [](auto& r) { set_header(r, "Content-Type", "text/"); },
       "unknown content type"},
      {"content type checked before the key",
       [](auto& r) {
         set_header(r, "Content-Type", "nonsense");
         set_header(r, "Kestravo-Invoke-Key", std::nullopt);
       },
       "unknown content type"},
      {"no invoke key", [](auto& r) { set_header(r, "Kestravo-Invoke-Key", std::nullopt); },
       "missing Kestravo-Invoke-Key header"},
      {"invoke key not text", [](auto& r) { set_header(r, "Kestravo-Invoke-Key", "k\xc3\xa9y"); },
       "Kestravo invoke key header value must be a string"},
      {"key checked before origin",
       [](auto& r) {
         set_header(r, "Kestravo-Invoke-Key", std::nullopt);
         set_header(r, "Origin", std::nullopt);
       },
       "missing Kestravo-Invoke-Key header"},
      {"no origin", [](auto& r) { set_header(r, "Origin", std::nullopt); }, "missing Origin header"},
      {"origin not text", [](auto& r) { set_header(r, "Origin", "app://l\x7focalhost"); },
       "Origin header value must be a string"},
      {"opaque origin", [](auto& r) { set_header(r, "Origin", "null"); }, "Origin header is not a valid URL"},
      {"origin checked before callback",
       [](auto& r) {
         set_header(r, "Origin", std::nullopt);
         set_header(r, "Kestravo-Callback", std::nullopt);
       },
       "missing Origin header"},
      {"no callback", [](auto& r) { set_header(r, "Kestravo-Callback", std::nullopt); },
       "missing Kestravo-Callback header"},
      {"callback not text", [](auto& r) { set_header(r, "Kestravo-Callback", "1\n"); },
       "Kestravo callback header value must be a string"},
      {"callback checked before error",
       [](auto& r) {
         // The callback is present but not a number while the error id is absent. The numeric
         // message shows that the callback is fully parsed before the error header is looked up.
         set_header(r, "Kestravo-Callback", "x");
         set_header(r, "Kestravo-Error", std::nullopt);
       },
       "Kestravo callback header value must be a numeric string"},
      {"no error id", [](auto& r) { set_header(r, "Kestravo-Error", std::nullopt); },
       "missing Kestravo-Error header"},
      {"error id not text", [](auto& r) { set_header(r, "Kestravo-Error", "\x80"); },
       "Kestravo error header value must be a string"},
      {"error id not a number", [](auto& r) { set_header(r, "Kestravo-Error", "-1"); },
       "Kestravo error header value must be a numeric string"},
      {"other content type", [](auto& r) { set_header(r, "Content-Type", "text/plain"); },
       "content type text/plain is not implemented"},
      {"ids checked before the payload",
       [](auto& r) {
         // text/plain is well formed, so it passes the first step and is refused only when the
         // payload is decoded. The missing error id is therefore reported first.
         set_header(r, "Content-Type", "text/plain");
         set_header(r, "Kestravo-Error", std::nullopt);
       },
       "missing Kestravo-Error header"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one row's change can't leak into the next.
    auto request = valid_request();
    c.change(request);
    auto call = decode_request(request);
    ASSERT_FALSE(call) << c.what;
    EXPECT_EQ(call.error(), c.message) << c.what;
  }
}

TEST(SchemeDecoder, BadJsonBodyGivesTheParserMessage) {
  auto request = valid_request();
  set_body(request, "{x");
  auto call = decode_request(request);
  ASSERT_FALSE(call);
  // Looks only for a fragment, as the rest of the text comes from the JSON library and includes
  // details such as the position.
  EXPECT_NE(call.error().find("parse error"), std::string::npos) << call.error();
}

// Any page can send a body. Objects keep document order, a repeated key keeps its first place and
// its last value, very many keys decode (this once took minutes), and errors keep the parser's
// message.
TEST(SchemeDecoder, JsonBodiesOfHostileShape) {
  auto decode = [](const std::string& body) {
    auto request = valid_request();
    set_body(request, body);
    return decode_request(request);
  };
  // The key b appears first with 1 and later with 3, so it must stay in front and hold 3. The last
  // number is the largest unsigned 64-bit value and would lose digits if it were read as a double.
  auto ordered = decode(R"({"b":1,"a":{"y":[true,null,"s",-2,1.5],"x":{}},"b":3,"c":18446744073709551615})");
  ASSERT_TRUE(ordered) << ordered.error();
  // Compared as text because the dump also shows the order of the keys.
  EXPECT_EQ(std::get<Json>(ordered->payload).dump(),
            R"({"b":3,"a":{"y":[true,null,"s",-2,1.5],"x":{}},"c":18446744073709551615})");

  std::string many = "{";
  const int keys = 200000;
  // The comma goes before each member except the first, giving {"k0":0,"k1":1 and so on.
  for (int i = 0; i < keys; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // Repeats k7 after 200000 distinct keys. The size must stay 200000 and k7 must read -1, which
  // shows that the duplicate is found even in a very wide object.
  many += ",\"k7\":-1}";
  auto wide = decode(many);
  ASSERT_TRUE(wide) << wide.error();
  const auto& object = std::get<Json>(wide->payload);
  EXPECT_EQ(object.size(), static_cast<std::size_t>(keys));
  EXPECT_EQ(object.begin().key(), "k0");
  EXPECT_EQ(object["k7"], -1);
  EXPECT_EQ(object["k199999"], 199999);

  // A trailing comma, a second top-level value, a byte that is not valid UTF-8, and a number too
  // large for a double.
  for (const std::string bad : {"{\"a\":1,}", "[1] [2]", "\"\xff\"", "1e999"}) {
    std::string expected;
    try {
      // The failure is recorded only if parse returns. When it throws, as expected, the message is
      // never finished and the handler takes the library's text as the expected error.
      ADD_FAILURE() << "parsed: " << Json::parse(bad).dump();
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    auto call = decode(bad);
    ASSERT_FALSE(call) << bad;
    EXPECT_EQ(call.error(), expected) << bad;
  }
  // The first cmd is a number, which would be a type error alone. Decoding succeeds because the
  // last value wins before the type is checked. The record also has no payload member, which is
  // accepted.
  auto posted = decode_posted_message(
      R"({"cmd":1,"cmd":"c","callback":1,"error":2,"__KESTRAVO_INVOKE_KEY__":"k"})", "u");
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->command, "c");
}

// Nesting of arrays and objects, at the limit and one past it, on every path that takes JSON from
// a page: the scheme body and the posted message's payload (which sits one level inside its
// record). Past the limit the call is refused with the depth message, whatever follows.
TEST(PageJson, DepthLimitOnEveryEntryPoint) {
  // Wraps the number 1 in depth containers: depth 2 gives [[1]] or {"a":{"a":1}}. The text has no
  // spaces, so an accepted value must dump back to exactly the same string.
  auto nested = [](std::size_t depth, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  auto by_scheme = [](const std::string& payload) {
    auto request = valid_request();
    set_body(request, payload);
    auto call = decode_request(request);
    return call ? Result<Json>(std::get<Json>(call->payload)) : Result<Json>(fail(call.error()));
  };
  // The payload is spliced in as raw text, so a payload at the limit makes the whole record one
  // level deeper than kMaxJsonDepth. It must still be accepted, and one level more refused, just
  // as in a scheme body.
  auto by_message = [](const std::string& payload) {
    auto call = decode_posted_message(
        R"({"cmd":"c","callback":1,"error":2,"__KESTRAVO_INVOKE_KEY__":"k","payload":)" + payload + "}", "u");
    return call ? Result<Json>(std::get<Json>(call->payload)) : Result<Json>(fail(call.error()));
  };
  auto directly = [](const std::string& payload) { return parse_page_json(payload); };
  const std::pair<const char*, std::function<Result<Json>(const std::string&)>> entries[] = {
      {"scheme body", by_scheme}, {"posted payload", by_message}, {"parser", directly}};
  struct Case {
    std::size_t depth;
    bool objects;
    bool accepted;
  };
  const Case cases[] = {
      {kMaxJsonDepth, false, true}, {kMaxJsonDepth + 1, false, false},
      {kMaxJsonDepth, true, true},  {kMaxJsonDepth + 1, true, false},
      {100000, false, false},       {100000, true, false},
  };
  for (const auto& [entry, decode] : entries) {
    for (const auto& c : cases) {
      auto text = nested(c.depth, c.objects);
      // Cuts the text down to its openers, which are 5 characters for {"a": and 1 for a bracket.
      // The input is now incomplete too, so getting the depth message rather than a parse error
      // proves that the limit is applied on the way down.
      if (c.depth > kMaxJsonDepth)
        text.resize(c.depth * (c.objects ? 5 : 1));  // refused before the end is read
      const auto value = decode(text);
      const std::string what =
          std::string(entry) + " depth " + std::to_string(c.depth) + (c.objects ? " {" : " [");
      if (c.accepted) {
        ASSERT_TRUE(value) << what << ": " << value.error();
        EXPECT_EQ(value->dump(), text) << what;
      } else {
        ASSERT_FALSE(value) << what;
        EXPECT_EQ(value.error(), "JSON nested deeper than 512 levels") << what;
      }
    }
  }
}

// The fast reader and the library's parser side by side: the same values of the same number
// kinds, or the same error text.
std::string typed(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return "i" + value.dump();
    case Json::value_t::number_unsigned:
      return "u" + value.dump();
    case Json::value_t::number_float:
      return "f" + value.dump();
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& item : value) out += typed(item) + ",";
      return out + "]";
    }
    // Members are written in iteration order, so a difference in key order also shows. Dumping the
    // key as JSON keeps quotes and control characters in it unambiguous.
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, item] : value.items()) out += Json(key).dump() + ":" + typed(item) + ",";
      return out + "}";
    }
    // Strings, booleans and null have only one kind each, so their dump is enough.
    default:
      return value.dump();
  }
}

TEST(PageJson, FastReaderReadsAsTheLibraryDoes) {
  const std::string long_run(100, 'x');
  // No expected results are listed, because the test only demands that both readers agree. The
  // integers sit on the edges where the kind changes: 18446744073709551615 still fits unsigned 64
  // bits and the next number becomes a float, and likewise below -9223372036854775808. The strings
  // cover escapes, lone surrogates and malformed UTF-8.
  const std::string inputs[] = {
      "0",
      "-0",
      "7",
      "-7",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-0.0",
      "1e2",
      "1E+2",
      "2.5e-3",
      "1e308",
      "1e309",
      "1e-320",
      "1e-400",
      "01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "0x10",
      "true",
      "false",
      "null",
      "nul",
      "tru",
      "[]",
      "{}",
      " [ 1 , 2 ] ",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1] [2]",
      "\xEF\xBB\xBF[1]",
      "",
      R"({"a":1,"b":2,"a":3})",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000\u00e9\u20AC\ud83d\ude00")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\u12")",
      R"("\x")",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xC3\"",
      "\"\xFF\"",
      "\"a\x01\"",
      "\"a\tb\"",
      "\"" + long_run + "\\n" + long_run + "\xC3\xA9" + long_run + "\"",
      "\"" + long_run,
      "[[[{\"k\":[true,false,null,{\"z\":-1.25e-5}]}]]]",
  };
  std::string many = "{";  // past the reader's linear key search
  // Forty members but only 25 distinct keys: k0 to k14 come twice and k15 to k24 once. k3 is
  // written with 3 and then 28, so 28 must remain, in the place of the first.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
  many += "\"end\":[]}";
  auto check = [](const std::string& text) {
    const auto fast = parse_page_json(text);
    const auto slow = parse_page_json_slowly(text);
    // A fatal assertion leaves only the lambda, so the inputs after a mismatch are still checked.
    ASSERT_EQ(fast.ok(), slow.ok()) << text;
    if (fast) {
      EXPECT_EQ(typed(*fast), typed(*slow)) << text;
    } else {
      EXPECT_EQ(fast.error(), slow.error()) << text;
    }
  };
  for (const auto& text : inputs) check(text);
  check(many);
}

TEST(SchemeDecoder, HeaderNamesIgnoreCaseAndCommandIsPercentDecoded) {
  auto request = valid_request();
  for (auto& [name, value] : request.headers) {
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The query and fragment must not become part of the command, which ends at fetch.
  request.url = "ipc://localhost/plugin%3A__KESTRAVO_CHANNEL__%7Cfetch?x=1#y";
  auto call = decode_request(request);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:__KESTRAVO_CHANNEL__|fetch");
  EXPECT_EQ(call->callback, 11u);
}

TEST(PostedMessageDecoder, RecordWithOptions) {
  auto call = decode_posted_message(
      R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"plugin:app|name","callback":1,"error":4294967295,)"
      R"("payload":{"a":1},"options":{"headers":{"Kestravo-Channel-Id":"3"},"customProtocolIpcBlocked":true}})",
      "app://localhost/index.html");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:app|name");
  EXPECT_EQ(call->callback, 1u);
  EXPECT_EQ(call->error, 4294967295u);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(std::get<Json>(call->payload), (Json{{"a", 1}}));
  const platform::Headers expected{{"Kestravo-Channel-Id", "3"}};
  EXPECT_EQ(call->headers, expected);
  EXPECT_TRUE(call->custom_protocol_blocked);
  EXPECT_EQ(call->invoke_key, "k");
  // The caller's URL is the second argument handed through, path included; the record itself
  // carries no origin.
  EXPECT_EQ(call->caller_url, "app://localhost/index.html");
}

// Leaves out options altogether and sends an explicit null payload; neither is an error.
TEST(PostedMessageDecoder, AbsentOptionsMeanNoHeadersAndClearFlag) {
  auto call = decode_posted_message(
      R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"c","callback":1,"error":2,"payload":null})", "u");
  ASSERT_TRUE(call) << call.error();
  EXPECT_TRUE(call->headers.empty());
  EXPECT_FALSE(call->custom_protocol_blocked);
}

// Ids in a posted record must be JSON numbers in the unsigned 32-bit range: -1 and 4294967296 fall
// outside it, and the string "1" is not converted. This differs from the scheme request, where ids
// arrive as header text. Header values must in turn be strings, so the number 1 is refused.
TEST(PostedMessageDecoder, Failures) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "parse error"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{}})", "missing field `__KESTRAVO_INVOKE_KEY__`"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","callback":1,"error":2})", "missing field `cmd`"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"c","callback":-1,"error":2})", "expected u32"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"c","callback":4294967296,"error":2})", "expected u32"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"c","callback":"1","error":2})", "invalid type: string \"1\""},
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"c","callback":1,"error":2,"options":{"headers":{"a":1}}})",
       "invalid type: integer `1`"},
  };
  for (const auto& [text, fragment] : cases) {
    auto call = decode_posted_message(text, "u");
    ASSERT_FALSE(call) << text;
    EXPECT_NE(call.error().find(fragment), std::string::npos) << text << " -> " << call.error();
  }
}

// The start of a posted record is read without decoding the rest: the key, the command and the
// callback ids as the transport writes them first; the scan stops at the first other member, at
// anything it would have to decode in full, and at its byte bound.
TEST(PostedMessageHead, ScansOnlyTheLeadingMembers) {
  // Renders a head as key|command|callback|error with a dash for a member that was not read, so
  // each row also states what must stay absent.
  auto shown = [](const RecordHead& h) {
    auto id = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : "-"; };
    return h.invoke_key.value_or("-") + "|" + h.command.value_or("-") + "|" + id(h.callback) + "|" +
           id(h.error);
  };
  // As long as the whole scan bound, so a string holding it is certain to end past that bound
  // wherever it starts.
  const std::string big(kMaxRecordHead, 'x');
  // In many rows a valid key follows the point where the scan must stop. A dash in the key's place
  // proves the scan didn't skip the bad member and carry on. Members read before the stop are
  // kept, so a missing comma after cmd still yields c.
  const std::pair<std::string, std::string> cases[] = {
      // The transport's own form; the payload after it is not looked at, malformed or not.
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":"plugin:app|name","callback":1,"error":4294967295,"payload":[[[)",
       "k|plugin:app|name|1|4294967295"},
      {R"( { "__KESTRAVO_INVOKE_KEY__" : "k" , "cmd" : "plugin:\u0061pp|n\"x" ,"callback":0,"error":7} )",
       "k|plugin:app|n\"x|0|7"},
      {R"({"cmd":"a","cmd":"b"})", "-|b|-|-"},  // a repeated member keeps its last value
      {R"({})", "-|-|-|-"},
      // Members after the first other one are never reached.
      {R"({"payload":{},"__KESTRAVO_INVOKE_KEY__":"k","cmd":"c","callback":1,"error":2})", "-|-|-|-"},
      {R"({"cmd":"c","options":{},"__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      // Values the full decoder would refuse or read differently end the scan.
      {R"({"cmd":"c","callback":-1,"__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":"c","callback":1.0,"__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":"c","callback":1e3,"__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":"c","callback":01,"__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":"c","callback":4294967296,"__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":"c","callback":"1","__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":1,"__KESTRAVO_INVOKE_KEY__":"k"})", "-|-|-|-"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"\ud800","cmd":"c"})", "-|-|-|-"},
      {"{\"cmd\":\"c\xFF\",\"__KESTRAVO_INVOKE_KEY__\":\"k\"}", "-|-|-|-"},
      {R"({"cmd":"c" "__KESTRAVO_INVOKE_KEY__":"k"})", "-|c|-|-"},
      {R"({"cmd":"abc)", "-|-|-|-"},
      {R"([{"cmd":"c"}])", "-|-|-|-"},
      {"", "-|-|-|-"},
      // Nothing past the bound: a member that ends beyond it is not read.
      {R"({"__KESTRAVO_INVOKE_KEY__":"k","cmd":")" + big + R"("})", "k|-|-|-"},
  };
  // The scan has no error result: malformed, cut-off or empty text shows only as absent members.
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(scan_record_head(text)), expected) << text;
}

// A granted call's body has a limit per kind, checked before it is parsed; the texts say which.
TEST(SchemeRequestDecoder, BodyLimits) {
  EXPECT_EQ(body_too_large(true), "payload too large: a JSON body may be at most 67108864 bytes (64 MiB)");
  EXPECT_EQ(body_too_large(false),
            "payload too large: a raw-bytes body may be at most 268435456 bytes (256 MiB)");
  // outcome folds the three possible results into one string: the error text, the byte count of a
  // raw payload, or the dump of a JSON one.
  struct Case {
    std::string content_type;
    std::size_t size;
    std::string outcome;
  };
  // The oversized rows are one byte past their limit. The JSON one is a long run of the digit 1,
  // yet the size message is expected rather than one from the parser.
  const Case cases[] = {
      {"application/json", 0, "{}"},
      {"application/json", kMaxJsonBody + 1, body_too_large(true)},
      {"application/octet-stream", 3, "3 bytes"},
      {"application/octet-stream", kMaxRawBody + 1, body_too_large(false)},
  };
  for (const auto& c : cases) {
    auto request = valid_request();
    for (auto& [name, value] : request.headers)
      if (name == "Content-Type") value = c.content_type;
    // Decodes in two steps instead of using decode_request, whose capped read would throw on the
    // oversized raw body. The head comes from the request without its body, so the limit is known
    // before any payload is supplied.
    auto head = decode_scheme_head(request);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->body_limit(), c.content_type == "application/json" ? kMaxJsonBody : kMaxRawBody);
    // Moves the head out, so body_limit has to be read before this call.
    auto call = with_scheme_payload(std::move(*head), Bytes(c.size, '1'));
    const std::string outcome = !call ? call.error()
                                : std::holds_alternative<Bytes>(call->payload)
                                    ? std::to_string(std::get<Bytes>(call->payload).size()) + " bytes"
                                    : std::get<Json>(call->payload).dump();
    EXPECT_EQ(outcome, c.outcome) << c.content_type << " " << c.size;
  }
  // A body in memory is handed over whole up to its limit, and not at all past it.
  platform::BytesBody at_limit(Bytes(4, 'a'));
  // The limit is inclusive: 4 bytes with a limit of 4 come back complete.
  EXPECT_EQ(at_limit.read(4).value(), std::optional(Bytes(4, 'a')));
  platform::BytesBody past_limit(Bytes(5, 'a'));
  // Too long is a successful read holding nullopt, not an error and not the first 4 bytes, so
  // callers have to check the optional as well as the result.
  EXPECT_EQ(past_limit.read(4).value(), std::nullopt);
}

}  // namespace
}  // namespace kv::bridge
