// RFC 3339 date-times: field ranges, the accepted lenient forms, and the canonical text written back.
#include "formats/rfc3339.h"

#include <gtest/gtest.h>

namespace kv::formats {
namespace {

std::string reformat(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (!parsed) return "parse error: " + parsed.error();
  auto written = format_rfc3339(*parsed);
  return written ? *written : "format error: " + written.error();
}

TEST(Rfc3339, CanonicalTextsRoundTrip) {
  for (const char* text : {
           "2024-05-01T12:00:00+02:00",
           "1985-04-12T23:20:50.52Z",
           "1996-12-19T16:39:57-08:00",
           "1937-01-01T12:00:27.87+00:20",
           "1990-12-31T23:59:60Z",
           "1990-12-31T15:59:60-08:00",
           "2000-02-29T00:00:00Z",
           "0000-01-01T00:00:00Z",
           "9999-12-31T23:59:59.999999999-23:59",
           "2024-01-01T00:00:00.000000001+23:59",
       })
    EXPECT_EQ(reformat(text), text);
}

TEST(Rfc3339, LenientFormsAreWrittenCanonically) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00+00:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.500+01:00", "2024-05-01T12:00:00.5+01:00"},
      {"2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(reformat(c.in), c.out) << c.in;
}

TEST(Rfc3339, Fields) {
  auto r = parse_rfc3339("2024-05-01T12:34:56.25-05:30");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (DateTime{2024, 5, 1, 12, 34, 56, 250'000'000, -(5 * 3600 + 30 * 60)}));
}

TEST(Rfc3339, InvalidTextsFailWithReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "premature end of input"},
      {"2024", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"2024-05-01T12:00:00+02", "premature end of input"},
      {"2024-5-01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00+0200", "input contains invalid characters"},
      {"2024-05-01T12:00:00 Z", "input contains invalid characters"},
      {"+2024-05-01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00Zx", "trailing input"},
      {"2024-05-01T12:00:00+02:00 ", "trailing input"},
      {"2024-00-01T00:00:00Z", "invalid month"},
      {"2024-13-01T00:00:00Z", "invalid month"},
      {"2024-05-00T00:00:00Z", "invalid day"},
      {"2024-04-31T00:00:00Z", "invalid day"},
      {"2023-02-29T00:00:00Z", "invalid day"},
      {"1900-02-29T00:00:00Z", "invalid day"},
      {"2024-05-01T24:00:00Z", "invalid hour"},
      {"2024-05-01T12:60:00Z", "invalid minute"},
      {"2024-05-01T12:00:61Z", "invalid second"},
      {"2024-05-01T12:00:60Z", "invalid second"},
      {"1990-12-31T23:59:60+01:00", "invalid second"},
      {"2024-05-01T12:00:00+24:00", "invalid offset"},
      {"2024-05-01T12:00:00+02:60", "invalid offset"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(Rfc3339, FormattingRejectsOutOfRangeFields) {
  const DateTime good{2024, 2, 29, 12, 0, 0, 0, 3600};
  ASSERT_TRUE(format_rfc3339(good).ok());
  auto with = [&](auto change) {
    DateTime d = good;
    change(d);
    return format_rfc3339(d);
  };
  EXPECT_FALSE(with([](DateTime& d) { d.year = 10000; }).ok());
  EXPECT_FALSE(with([](DateTime& d) { d.year = 2023; }).ok());  // no 29 February
  EXPECT_FALSE(with([](DateTime& d) { d.second = 60; }).ok());
  EXPECT_FALSE(with([](DateTime& d) { d.nanosecond = 1'000'000'000; }).ok());
  EXPECT_FALSE(with([](DateTime& d) { d.offset_seconds = 30; }).ok());
  EXPECT_FALSE(with([](DateTime& d) { d.offset_seconds = 86400; }).ok());
}

}  // namespace
}  // namespace kv::formats
