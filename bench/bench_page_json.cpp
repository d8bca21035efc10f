// Page JSON readers side by side on the bodies that matter: a 1 MiB string argument, 1 MiB of mixed
// records, and a small call's arguments. Each builds the ordered JSON value that the commands take.
// Rows: the library's own parser (the path malformed input still takes), the bridge's reader, and,
// when their Debian packages are installed, simdjson (DOM) and RapidJSON (SAX) feeding a builder.
// Prints one JSON object. Reports only.
//   bench_page_json [runs=50]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bridge/page_json.h"

#if KV_HAVE_SIMDJSON
#include <simdjson.h>
#endif
#if KV_HAVE_RAPIDJSON
#include <rapidjson/reader.h>
#endif

namespace {

using kv::Json;
using Clock = std::chrono::steady_clock;

// The best of `runs` timed parses, in microseconds (the least disturbed by the machine).
double best_us(int runs, const std::function<bool()>& parse) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    // One failed parse ends the series. row() prints the -1 as it is and gives 0 for the speed,
    // since it divides only by a positive time.
    if (!parse()) return -1;
    // The clock is read after the callback has returned, so a timing covers freeing the built
    // value as well as building it.
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  return best;
}

#if KV_HAVE_SIMDJSON
// Copies the DOM depth first into the ordered value, one level of recursion per level of nesting.
// Each case may use value_unsafe() because the switch has already established the type.
Json from_simdjson(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Json out = Json::array();
      const simdjson::dom::array items = e.get_array().value_unsafe();
      for (auto item : items) out.push_back(from_simdjson(item));
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      Json out = Json::object();
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      // Assigning by key means that a repeated key keeps only its last value.
      for (auto field : fields) out[std::string(field.key)] = from_simdjson(field.value);
      return out;
    }
    case simdjson::dom::element_type::INT64:
      return Json(e.get_int64().value_unsafe());
    // simdjson reports this type only for integers above the signed 64-bit range: 12345 arrives as
    // INT64, 9223372036854775808 as UINT64.
    case simdjson::dom::element_type::UINT64:
      return Json(e.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE:
      return Json(e.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING:
      return Json(std::string(e.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL:
      return Json(e.get_bool().value_unsafe());
    default:
      return Json(nullptr);
  }
}
#endif

#if KV_HAVE_RAPIDJSON
// Builds the value from parser events. For {"a":[1]}, StartObject opens {}, Key stores "a",
// StartArray opens [], and add(1) appends to it. EndArray then takes [1] off the stack and adds it
// under "a", and EndObject leaves the stack empty, so the object becomes the result.
struct RapidBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidBuilder> {
  std::vector<Json> stack;
  // One slot per open container, arrays included, so keys.back() belongs to stack.back() and an
  // inner object's key cannot overwrite the one its parent is waiting to use.
  std::vector<std::string> keys;
  Json result;
  bool add(Json v) {
    if (stack.empty()) {
      result = std::move(v);
    } else if (stack.back().is_array()) {
      stack.back().push_back(std::move(v));
    } else {
      stack.back()[keys.back()] = std::move(v);
    }
    // The reader stops with an error when a handler returns false.
    return true;
  }
  bool Null() { return add(Json(nullptr)); }
  bool Bool(bool b) { return add(Json(b)); }
  bool Int(int i) { return add(Json(static_cast<std::int64_t>(i))); }
  bool Uint(unsigned u) { return add(Json(static_cast<std::uint64_t>(u))); }
  bool Int64(std::int64_t i) { return add(Json(i)); }
  bool Uint64(std::uint64_t u) { return add(Json(u)); }
  bool Double(double d) { return add(Json(d)); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return add(Json(std::string(s, n))); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    keys.back().assign(s, n);
    return true;
  }
  bool StartObject() {
    stack.push_back(Json::object());
    keys.emplace_back();
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    // The slot goes first, so that add() sees the parent's key. The value is moved out before its
    // stack entry is destroyed.
    keys.pop_back();
    Json v = std::move(stack.back());
    stack.pop_back();
    return add(std::move(v));
  }
  bool StartArray() {
    stack.push_back(Json::array());
    keys.emplace_back();
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return EndObject(0); }
};
#endif

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string records = "[";
  while (records.size() < 1024 * 1024)
    records +=
        R"({"id":12345,"name":"K\u00e4stchen \"x\"","tags":["a","bcd"],"ratio":0.125,"ok":true,"n":null},)";
  // Overwrites the comma after the last record, which would make the array invalid JSON.
  records.back() = ']';
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"1 MiB string argument", R"({"value":")" + std::string(1024 * 1024, 'x') + R"("})"},
      {"1 MiB of records", records},
      {"small call arguments", R"({"label":"main","size":{"width":800,"height":600},"focus":true})"},
  };
  std::printf("{");
  bool first = true;
  for (const auto& [name, text] : bodies) {
    // A small body gets 100 times the runs, 5000 by default, as a single parse of it is very
    // short.
    const int n = text.size() < 4096 ? runs * 100 : runs;
    // Bytes per microsecond equal decimal megabytes per second: 1048588 bytes in 500 us print as
    // 2097.
    auto row = [&](const char* reader, double us) {
      std::printf("%s\n  \"%s / %s\": {\"us\": %.1f, \"mb_s\": %.0f}", first ? "" : ",", name.c_str(), reader,
                  us, us > 0 ? static_cast<double>(text.size()) / us : 0.0);
      first = false;
    };
    row("library parser", best_us(n, [&] { return kv::bridge::parse_page_json_slowly(text).ok(); }));
    row("bridge reader", best_us(n, [&] { return kv::bridge::parse_page_json(text).ok(); }));
#if KV_HAVE_SIMDJSON
    // Kept outside the timed callback so that its buffers are reused between runs. The root
    // element points into them and is valid only until the next parse.
    simdjson::dom::parser parser;
    row("simdjson + builder", best_us(n, [&] {
          simdjson::dom::element root;
          if (parser.parse(text).get(root)) return false;
          return !from_simdjson(root).is_discarded();
        }));
#endif
#if KV_HAVE_RAPIDJSON
    row("RapidJSON SAX + builder", best_us(n, [&] {
          // A new builder for each run starts with empty stacks. The stream only reads the text,
          // so the same body can be parsed again.
          RapidBuilder builder;
          rapidjson::Reader reader;
          rapidjson::StringStream stream(text.c_str());
          return !reader.Parse<rapidjson::kParseFullPrecisionFlag>(stream, builder).IsError();
        }));
#endif
  }
  std::printf("\n}\n");
}
