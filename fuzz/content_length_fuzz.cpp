// libFuzzer target for the Content-Length rule: a value is accepted exactly when it is an optional
// single "+" followed by decimal digits that fit 64 bits, and then it is that number.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/http_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kv::formats::parse_content_length(text);

  // An independent reading of the same rule.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t expected = 0;
  bool valid = !digits.empty();
  for (const char c : digits) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(expected, 10u, &expected) ||
        __builtin_add_overflow(expected, static_cast<unsigned>(c - '0'), &expected)) {
      valid = false;
      break;
    }
  }

  if (parsed.has_value() != valid) std::abort();
  if (parsed && *parsed != expected) std::abort();
  return 0;
}
