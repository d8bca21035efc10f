/*
 * Converts between RFC 3339 text and a DateTime, with one set of range checks serving both
 * directions. Parsing walks the text once from left to right through a small cursor, and the first
 * failed step ends it with that step's reason. Field ranges are judged only after the whole text
 * has been consumed, so a syntax error is reported ahead of a bad month or day. Formatting runs
 * the same checks before it writes anything.
 */
#include "formats/rfc3339.h"

#include <cstdio>
#include <cstdlib>

namespace kv::formats {
namespace {

constexpr const char* kPremature = "premature end of input";
constexpr const char* kInvalidCharacters = "input contains invalid characters";

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Range checks shared by parsing and formatting; the reason names the first bad field.
const char* check(const DateTime& v) {
  if (v.year < 0 || v.year > 9999) return "invalid year";
  if (v.month < 1 || v.month > 12) return "invalid month";
  // Needs the month check above it, because the month indexes the day table.
  if (v.day < 1 || v.day > days_in_month(v.year, v.month)) return "invalid day";
  if (v.hour < 0 || v.hour > 23) return "invalid hour";
  if (v.minute < 0 || v.minute > 59) return "invalid minute";
  if (v.second < 0 || v.second > 60 || v.nanosecond > 999'999'999) return "invalid second";
  // The text form carries only hours and minutes, so an offset must be whole minutes and shorter
  // than a day.
  if (v.offset_seconds % 60 != 0 || v.offset_seconds <= -86400 || v.offset_seconds >= 86400)
    return "invalid offset";
  if (v.second == 60) {
    // Leap seconds are inserted at the end of a UTC day: local minute-of-day minus the offset
    // must be 23:59.
    int utc_minute = ((v.hour * 60 + v.minute - v.offset_seconds / 60) % 1440 + 1440) % 1440;
    // For 00:59:60+01:00 the sum is 59 - 60 = -1, which wraps to 1439, or 23:59, and passes.
    if (utc_minute != 23 * 60 + 59) return "invalid second";
  }
  return nullptr;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  // Does no bounds check; callers test at_end() first.
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }

  // Exactly n digits.
  Result<int> digits(int n) {
    int value = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return fail(kPremature);
      char c = s_[i_];
      if (c < '0' || c > '9') return fail(kInvalidCharacters);
      value = value * 10 + (c - '0');
      ++i_;
    }
    return value;
  }

  Result<void> literal(char c) {
    if (at_end()) return fail(kPremature);
    if (s_[i_] != c) return fail(kInvalidCharacters);
    ++i_;
    return {};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Returns from the enclosing function on failure, rewrapping the error because the two Result
// types may differ.
#define KV_TRY_ASSIGN(target, expr)    \
  do {                                 \
    auto r_ = (expr);                  \
    if (!r_) return Error{r_.error()}; \
    target = *r_;                      \
  } while (0)
#define KV_TRY(expr)                   \
  do {                                 \
    auto r_ = (expr);                  \
    if (!r_) return Error{r_.error()}; \
  } while (0)

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  DateTime v;
  KV_TRY_ASSIGN(v.year, in.digits(4));
  KV_TRY(in.literal('-'));
  KV_TRY_ASSIGN(v.month, in.digits(2));
  KV_TRY(in.literal('-'));
  KV_TRY_ASSIGN(v.day, in.digits(2));
  if (in.at_end()) return fail(kPremature);
  if (char c = in.peek(); c == 'T' || c == 't' || c == ' ')
    in.skip();
  else
    return fail(kInvalidCharacters);
  KV_TRY_ASSIGN(v.hour, in.digits(2));
  KV_TRY(in.literal(':'));
  KV_TRY_ASSIGN(v.minute, in.digits(2));
  KV_TRY(in.literal(':'));
  KV_TRY_ASSIGN(v.second, in.digits(2));

  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    int count = 0;
    std::uint32_t ns = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded,
      // and `ns` cannot overflow.
      if (count < 9) ns = ns * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.skip();
    }
    if (count == 0) return fail(in.at_end() ? kPremature : kInvalidCharacters);
    // Scales short fractions to nanoseconds: ".25" reads as 25 and seven more factors of ten give
    // 250000000.
    for (int k = count; k < 9; ++k) ns *= 10;
    v.nanosecond = ns;
  }

  if (in.at_end()) return fail(kPremature);
  char z = in.peek();
  if (z == 'Z' || z == 'z') {
    in.skip();
  } else if (z == '+' || z == '-') {
    in.skip();
    int hh = 0, mm = 0;
    KV_TRY_ASSIGN(hh, in.digits(2));
    KV_TRY(in.literal(':'));
    KV_TRY_ASSIGN(mm, in.digits(2));
    // Checked before the fields are merged: "+01:75" would otherwise become 8100 seconds and pass
    // as 02:15.
    if (hh > 23 || mm > 59) return fail("invalid offset");
    v.offset_seconds = (z == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  } else {
    return fail(kInvalidCharacters);
  }
  if (!in.at_end()) return fail("trailing input");

  if (const char* reason = check(v)) return fail(reason);
  return v;
}

Result<std::string> format_rfc3339(const DateTime& v) {
  if (const char* reason = check(v)) return fail(reason);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                        v.minute, v.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (v.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(v.nanosecond));
    std::string frac(buf);
    // A nonzero value leaves at least one digit after the dot: ".250000000" becomes ".25".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += frac;
  }
  if (v.offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is printed separately, so the split uses the magnitude: -19800 gives 330 minutes,
    // then "-05:30".
    int off = std::abs(v.offset_seconds) / 60;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", v.offset_seconds < 0 ? '-' : '+', off / 60, off % 60);
    out += buf;
  }
  return out;
}

}  // namespace kv::formats
