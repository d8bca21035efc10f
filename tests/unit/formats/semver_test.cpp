// Semantic versions: strict parsing, text round trip, the update order and the downgrade test.
#include "formats/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::formats {
namespace {

using ::testing::HasSubstr;

SemVer v(std::string_view text) {
  auto r = SemVer::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : SemVer{};
}

TEST(SemVer, ValidTextsRoundTrip) {
  for (const char* text :
       {"0.0.0", "1.2.3", "18446744073709551615.0.18446744073709551615", "1.0.0-0A.is.legal",
        "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay", "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
        "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0-0.3.7", "1.0.0+00.01", "1.0.0-99999999999999999999999"}) {
    auto r = SemVer::parse(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->to_string(), text);
  }
  SemVer parts = v("10.20.30-rc.1+b.7");
  EXPECT_EQ(parts.major, 10u);
  EXPECT_EQ(parts.minor, 20u);
  EXPECT_EQ(parts.patch, 30u);
  EXPECT_EQ(parts.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parts.build, (std::vector<std::string>{"b", "7"}));
}

TEST(SemVer, InvalidTextsFailWithReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "empty"},
      {"1", "end of input"},
      {"1.2", "end of input"},
      {"1.2.", "end of input"},
      {"1.2.3.4", "unexpected character '.'"},
      {"v1.2.3", "unexpected character 'v'"},
      {" 1.2.3", "unexpected byte 0x20"},
      {"1.2.3 ", "unexpected byte 0x20"},
      {"01.1.1", "leading zero in major"},
      {"1.01.1", "leading zero in minor"},
      {"1.1.01", "leading zero in patch"},
      {"1.2.3-01", "leading zero in pre-release"},
      {"18446744073709551616.0.0", "exceeds 64 bits"},
      {"1.99999999999999999999.0", "exceeds 64 bits"},
      {"1.2.-3", "unexpected character '-'"},
      {"1.2.3-", "end of input"},
      {"1.2.3+", "end of input"},
      {"1.2.3-a..b", "empty identifier in pre-release"},
      {"1.2.3-+b", "empty identifier in pre-release"},
      {"1.2.3+a..b", "empty identifier in build"},
      {"1.2.3+.a", "empty identifier in build"},
      {"1.2.3-a_b", "unexpected character '_'"},
      {"1.2.3+a+b", "unexpected character '+'"},
      {"1.2.3-\xC3\xA9", "byte 0xC3"},
      {"1.2.3\n", "byte 0x0A"},
  };
  for (const auto& c : cases) {
    auto r = SemVer::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_THAT(r.error(), HasSubstr(c.reason)) << c.text;
  }
}

// Each chain is in strictly increasing order; every pair is checked both ways.
TEST(SemVer, TotalOrder) {
  const std::vector<std::vector<const char*>> chains = {
      {"0.1.0-rc.1", "0.1.0", "0.1.0+2", "0.1.1", "0.2.0-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10", "1.0.0+A", "1.0.0+a",
       "1.0.0+a.0", "1.0.0+a.b"},
      {"1.0.0-9999999999999999999999", "1.0.0-99999999999999999999999", "1.0.0--", "1.0.0-A", "1.0.0-a"},
      {"1.9.9", "1.10.0", "2.0.0", "18446744073709551615.0.0"},
      // Build metadata only breaks ties: it never lifts a pre-release over the release.
      {"1.0.0-rc.1+999", "1.0.0"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(compare(v(chain[i]), v(chain[i])), 0) << chain[i];
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        EXPECT_LT(compare(v(chain[i]), v(chain[j])), 0) << chain[i] << " < " << chain[j];
        EXPECT_GT(compare(v(chain[j]), v(chain[i])), 0) << chain[j] << " > " << chain[i];
      }
    }
  }
}

TEST(SemVer, DiffersInAnyPart) {
  EXPECT_FALSE(differs(v("0.1.0"), v("0.1.0")));
  EXPECT_FALSE(differs(v("1.0.0-rc.1+b.01"), v("1.0.0-rc.1+b.01")));
  for (const char* other : {"0.1.1", "0.0.9", "1.1.0", "0.1.0-rc.1", "0.1.0+1", "0.1.0+0"})
    EXPECT_TRUE(differs(v("0.1.0"), v(other))) << other;
  EXPECT_TRUE(differs(v("1.0.0+0"), v("1.0.0+00")));
}

}  // namespace
}  // namespace kv::formats
