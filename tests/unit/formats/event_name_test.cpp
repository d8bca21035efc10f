// Event names: the generated letter/digit table across scripts, and the name check.
#include "formats/event_name.h"

#include <gtest/gtest.h>

namespace kv::formats {
namespace {

// The rows mark where the rule differs from a plain "letter or decimal digit" test. Letter-like
// numerals, fractions and superscripts count, and so does a vowel sign that has the Alphabetic
// property, but a combining accent without it does not. U+00D7 lies between two ranges of letters,
// so a table that merged them would be caught.
TEST(EventName, LettersAndDigitsAcrossScripts) {
  struct Case {
    char32_t cp;
    bool alphanumeric;
    const char* what;
  };
  const Case cases[] = {
      {U'a', true, "Latin small a"},
      {U'Z', true, "Latin capital Z"},
      {U'7', true, "ASCII digit"},
      {U'\u00E9', true, "Latin e with acute, precomposed"},
      {U'\u0416', true, "Cyrillic Zhe"},
      {U'\u6F22', true, "CJK ideograph"},
      {U'\U00020000', true, "CJK extension B, first of a listed block"},
      {U'\u0915', true, "Devanagari letter Ka"},
      {U'\u096B', true, "Devanagari digit five (Nd)"},
      {U'\u093E', true, "Devanagari vowel sign Aa (Mc, Alphabetic)"},
      {U'\u216B', true, "Roman numeral twelve (Nl)"},
      {U'\u00BD', true, "vulgar fraction one half (No)"},
      {U'\u00B2', true, "superscript two (No)"},
      {U'\u0301', false, "combining acute accent (Mn, not Alphabetic)"},
      {U'\U0001F600', false, "emoji"},
      {U' ', false, "space"},
      {U'.', false, "full stop"},
      {U'_', false, "low line is allowed in names but is no letter"},
      {U'\u00D7', false, "multiplication sign between two letter ranges"},
      {U'\U0010FFFF', false, "last code point"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unicode_alphanumeric(c.cp), c.alphanumeric) << c.what;
  }
}

TEST(EventName, NamesAreCheckedCharacterByCharacter) {
  struct Case {
    std::string_view name;
    bool ok;
    std::string_view shown;  // the name as the refusal quotes it
  };
  // An empty name passes. "e" followed by U+0301 is refused although the precomposed U+00E9 is a
  // letter, so names are not normalised first. Invalid UTF-8 is refused and quoted with U+FFFD:
  // the cut sequence E6 BC becomes one replacement, the encoded surrogate ED A0 80 becomes three.
  // The last row gives its length, 5, because a view built from the bare literal would end at the
  // NUL.
  const Case cases[] = {
      {"", true, ""},
      {"kestravo://close-requested", true, ""},
      {"a-b/c:d_e09", true, ""},
      {"\u0441\u043E\u0431\u044B\u0442\u0438\u0435", true, ""},
      {"\u6F22\u5B57/\u0915\u093E\u096B", true, ""},
      {"has space", false, "has space"},
      {"a.b", false, "a.b"},
      {"tab\t", false, "tab\t"},
      {"e\u0301", false, "e\u0301"},
      {"smile\U0001F600", false, "smile\U0001F600"},
      {"bad\xFF", false, "bad\uFFFD"},
      {"cut\xE6\xBC", false, "cut\uFFFD"},
      {"surrogate\xED\xA0\x80", false, "surrogate\uFFFD\uFFFD\uFFFD"},
      {std::string_view("nul\0x", 5), false, std::string_view("nul\0x", 5)},
  };
  for (const Case& c : cases) {
    auto r = check_event_name(c.name);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    // The message is compared only when a refusal was both expected and given; a disagreement has
    // already been reported above, and a success has no error to read.
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(),
                "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(c.shown));
    }
  }
}

}  // namespace
}  // namespace kv::formats
