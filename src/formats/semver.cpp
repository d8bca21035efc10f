/*
 * Turns version text into a SemVer and back, and orders two versions. SemVer::parse hands the text
 * to a one-shot Parser whose cursor moves forward through the three numbers, then the optional "-"
 * list, then the optional "+" list, and stops at the first error with a message naming the part
 * being read. compare() walks the same fields in the same order, using a different identifier rule
 * for each list, while to_string() joins the lists back with their lead characters.
 */
#include "formats/semver.h"

#include <cstdio>

namespace kv::formats {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Printable ASCII is quoted as it is; blanks, control bytes and bytes from 0x7F up are shown in
// hex, so a space reads "byte 0x20" and the message stays printable. The unsigned copy keeps high
// bytes from going negative.
std::string describe(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  char buf[16];
  if (u >= 0x21 && u < 0x7F)
    std::snprintf(buf, sizeof buf, "character '%c'", c);
  else
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  return buf;
}

// Holds a view, not a copy, so the text must outlive the parser. Since i_ is not reset, an
// instance serves for one run().
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<SemVer> run() {
    if (s_.empty()) return fail("empty string, expected a semantic version");
    SemVer v;
    if (auto r = number(v.major, "major version number"); !r) return Error{r.error()};
    if (auto r = expect('.', "major version number"); !r) return Error{r.error()};
    if (auto r = number(v.minor, "minor version number"); !r) return Error{r.error()};
    if (auto r = expect('.', "minor version number"); !r) return Error{r.error()};
    if (auto r = number(v.patch, "patch version number"); !r) return Error{r.error()};
    // The "-" test has to come before the "+" test. Once build metadata starts, "-" is an ordinary
    // identifier character, so "1.0.0+a-b" has the build identifier "a-b" and no pre-release.
    if (i_ < s_.size() && s_[i_] == '-') {
      ++i_;
      if (auto r = identifiers(v.pre, "pre-release", true); !r) return Error{r.error()};
    }
    if (i_ < s_.size() && s_[i_] == '+') {
      ++i_;
      if (auto r = identifiers(v.build, "build metadata", false); !r) return Error{r.error()};
    }
    // Whatever stopped the last part without starting a new one ends up here: "1.2.3x" gives
    // "unexpected character 'x' after patch version number".
    if (i_ < s_.size()) return fail("unexpected " + describe(s_[i_]) + " after " + last_part_);
    return v;
  }

 private:
  Result<void> number(std::uint64_t& out, const char* what) {
    last_part_ = what;
    if (i_ >= s_.size()) return fail(std::string("unexpected end of input while parsing ") + what);
    if (!is_digit(s_[i_])) return fail("unexpected " + describe(s_[i_]) + " while parsing " + what);
    std::size_t start = i_;
    std::uint64_t value = 0;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      unsigned d = static_cast<unsigned>(s_[i_] - '0');
      // Tests before multiplying, because the product could wrap. With value 1844674407370955161,
      // a next digit of 5 still fits and gives the 64-bit maximum, while 6 lowers the limit to
      // 1844674407370955160 and fails.
      if (value > (UINT64_MAX - d) / 10) return fail(std::string("value of ") + what + " exceeds 64 bits");
      value = value * 10 + d;
      ++i_;
    }
    // A lone "0" passes, "01" does not. Needs the digit count, so it runs after the loop.
    if (s_[start] == '0' && i_ - start > 1) return fail(std::string("invalid leading zero in ") + what);
    out = value;
    return {};
  }

  Result<void> expect(char c, const char* after) {
    if (i_ >= s_.size()) return fail(std::string("unexpected end of input after ") + after);
    if (s_[i_] != c) return fail("unexpected " + describe(s_[i_]) + " after " + after);
    ++i_;
    return {};
  }

  // Dot-separated identifiers up to "+" or the end. Numeric pre-release identifiers may not have
  // leading zeros; build identifiers may. Numeric identifiers are kept as text and compared by
  // length and digits, so their size is not limited.
  Result<void> identifiers(std::vector<std::string>& out, const char* what, bool pre) {
    last_part_ = what;
    while (true) {
      std::size_t start = i_;
      while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
      std::string_view id = s_.substr(start, i_ - start);
      // The loop stops at the first character that cannot belong to an identifier, so an empty one
      // has three causes: the end of input ("1.0.0-"), a separator ("1.0.0-a..b"), or a foreign
      // character ("1.0.0-_").
      if (id.empty()) {
        if (i_ >= s_.size()) return fail(std::string("unexpected end of input while parsing ") + what);
        if (s_[i_] == '.' || s_[i_] == '+') return fail(std::string("empty identifier in ") + what);
        return fail("unexpected " + describe(s_[i_]) + " while parsing " + what);
      }
      // Purely numeric identifiers alone are affected: "01" fails, while "0" and "0a1" pass.
      if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
        return fail(std::string("invalid leading zero in ") + what);
      out.emplace_back(id);
      if (i_ < s_.size() && s_[i_] == '.') {
        ++i_;
        continue;
      }
      return {};
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  // Points at string literals passed by run(), so it needs no ownership.
  const char* last_part_ = "";
};

// string_view::compare promises just the sign of its result, so it is reduced to -1, 0 or 1 here.
int sign(int x) {
  return (x > 0) - (x < 0);
}

// Digit strings without leading zeros: the shorter is smaller, equal lengths by characters.
int compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

// Numeric identifiers compare by value and rank below those containing a letter or hyphen; the
// latter compare by bytes. Hence "2" < "10" < "1a", where plain text order would put "10" before
// "2".
int compare_pre_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_digits(a, b);
  if (an != bn) return an ? -1 : 1;
  return sign(a.compare(b));
}

// Build identifiers may carry leading zeros: compare the value first, then the one with fewer
// zeros is smaller, so that the order stays total ("0" < "00" < "1" < "01").
int compare_build_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    std::string_view av(a), bv(b);
    // Splits each string into leading zeros and value. For "01" and "1" the values match, and the
    // zero counts 1 and 0 then make "1" the smaller. A string of zeros has no other digit, so its
    // count becomes its full length and its value the empty string.
    std::size_t az = av.find_first_not_of('0'), bz = bv.find_first_not_of('0');
    if (az == std::string_view::npos) az = av.size();
    if (bz == std::string_view::npos) bz = bv.size();
    if (int c = compare_digits(av.substr(az), bv.substr(bz)); c != 0) return c;
    if (az != bz) return az < bz ? -1 : 1;
    return 0;
  }
  if (an != bn) return an ? -1 : 1;
  return sign(a.compare(b));
}

// The first differing pair decides. If one list is a prefix of the other, the shorter is smaller:
// "alpha" < "alpha.1".
template <typename Cmp>
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Cmp cmp) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = cmp(a[i], b[i]); c != 0) return c;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// An empty list adds nothing, not even the lead character, so a plain release prints as "1.2.3".
void append_joined(std::string& out, char lead, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += ids[i];
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  return Parser(text).run();
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  append_joined(out, '-', pre);
  append_joined(out, '+', build);
  return out;
}

// Example of the resulting order: 1.0.0-rc.1 < 1.0.0 < 1.0.0+1 < 1.0.0+01 < 1.0.1.
int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_lists(a.pre, b.pre, compare_pre_identifier); c != 0) return c;
  // Build metadata breaks the tie; none ranks below any.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_lists(a.build, b.build, compare_build_identifier);
}

// Compares identifiers as text, so "+1" and "+01" differ. This agrees with compare(), which
// returns 0 just when the fields match exactly.
bool differs(const SemVer& a, const SemVer& b) {
  return a.major != b.major || a.minor != b.minor || a.patch != b.patch || a.pre != b.pre ||
         a.build != b.build;
}

}  // namespace kv::formats
