// libFuzzer target for the page JSON reader: its fast path and the library's parser must agree on
// every input, in value, in the kind of every number and in the error text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/page_json.h"

namespace {

// The value with the kind of every number spelled out, so that 0 and 0u and 0.0 differ.
std::string typed(const kv::Json& value) {
  using Type = kv::Json::value_t;
  switch (value.type()) {
    case Type::number_integer:
      return "i" + value.dump();
    case Type::number_unsigned:
      return "u" + value.dump();
    case Type::number_float:
      return "f" + value.dump();
    case Type::array: {
      std::string out = "[";
      for (const auto& item : value) out += typed(item) + ",";
      return out + "]";
    }
    case Type::object: {
      std::string out = "{";
      for (const auto& [key, item] : value.items()) out += kv::Json(key).dump() + ":" + typed(item) + ",";
      return out + "}";
    }
    default:
      return value.dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = kv::bridge::parse_page_json(text);
  const auto slow = kv::bridge::parse_page_json_slowly(text);
  if (fast.ok() != slow.ok()) std::abort();
  if (fast ? typed(*fast) != typed(*slow) : fast.error() != slow.error()) std::abort();
  return 0;
}
