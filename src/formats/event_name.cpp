/*
 * Accepts or refuses an event name by decoding it one code point at a time and testing each
 * against four punctuation marks and a table of ranges. Well-formedness is checked first because
 * the decoder reads continuation bytes without any bounds check.
 */
#include "formats/event_name.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "formats/text.h"

namespace kv::formats {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Must stay sorted by `first` without overlaps, since the lookup is a binary search.
constexpr Range kAlphanumeric[] = {
#include "formats/unicode_alnum_table.inc"
};

constexpr std::string_view kRefusal = "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";

// Decodes the sequence at `i` of text already known to be well-formed UTF-8.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload bits: for 0xE2, `extra` is 2 and 0x3F >> 2 is 0x0F,
  // leaving 2.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}

bool allowed(char32_t cp) {
  return cp == '-' || cp == '/' || cp == ':' || cp == '_' || is_unicode_alphanumeric(cp);
}

}  // namespace

bool is_unicode_alphanumeric(char32_t code_point) {
  const auto* end = std::end(kAlphanumeric);
  const auto* it = std::upper_bound(std::begin(kAlphanumeric), end, code_point,
                                    [](char32_t cp, const Range& r) { return cp < r.first; });
  // Only the last range starting at or before the code point can hold it.
  return it != std::begin(kAlphanumeric) && code_point <= std::prev(it)->last;
}

Result<void> check_event_name(std::string_view name) {
  bool ok = is_valid_utf8(name);
  for (std::size_t i = 0; ok && i < name.size();) ok = allowed(decode_at(name, i));
  if (ok) return {};
  return fail(std::string(kRefusal) + utf8_lossy(name));
}

}  // namespace kv::formats
