// RFC 3339 date-time with a UTC offset ("2024-05-01T12:00:00+02:00"), as update manifests carry
// "pub_date".
//
// Accepted beyond the strict grammar, as RFC 3339 section 5.6 permits or notes:
//   - "T", "t" or a single blank between date and time; "Z" or "z" for UTC;
//   - any number of fraction digits; digits beyond nanoseconds are dropped.
// Second 60 (a leap second) is accepted only where one can occur: 23:59:60 in UTC.
// "-00:00" (offset unknown) reads as UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv::formats {

// Broken-down local time plus its offset from UTC (local = UTC + offset).
struct DateTime {
  int year = 1970;                  // 0..9999
  int month = 1;                    // 1..12
  int day = 1;                      // 1..days in month
  int hour = 0;                     // 0..23
  int minute = 0;                   // 0..59
  int second = 0;                   // 0..60
  std::uint32_t nanosecond = 0;     // 0..999999999
  std::int32_t offset_seconds = 0;  // whole minutes, less than 24 hours either way

  bool operator==(const DateTime&) const = default;
};

// On failure the error is a short reason, for example "premature end of input", "invalid month".
Result<DateTime> parse_rfc3339(std::string_view text);

// Canonical text: upper-case "T", the offset as given ("Z" when it is zero), fraction digits only
// when the fraction is not zero, and only as many as needed. Fails on out-of-range fields.
Result<std::string> format_rfc3339(const DateTime& value);

}  // namespace kv::formats
