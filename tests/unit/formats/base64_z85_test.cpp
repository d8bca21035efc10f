// Base64 (canonical, padded) and Z85: reference vectors both ways and the texts that must be refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "formats/base64.h"
#include "formats/z85.h"

namespace kv::formats {
namespace {

using ::testing::HasSubstr;

// Copies the characters one by one into unsigned bytes, so decoded output can be compared directly
// with a text literal.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    auto d = base64_decode(encoded);
    ASSERT_TRUE(d.ok()) << encoded << ": " << d.error();
    EXPECT_EQ(*d, bytes(plain));
  }
  // These bytes reach the last two alphabet positions. FB FF BF splits into the 6-bit values 62,
  // 63, 62, 63, giving "+/+/", and 00 3E 3F splits into 0, 3, 56, 63, giving "AD4/".
  const std::vector<std::uint8_t> all = {0xFB, 0xFF, 0xBF, 0x00, 0x3E, 0x3F};
  EXPECT_EQ(base64_encode(all), "+/+/AD4/");
}

TEST(Base64, RandomBytesRoundTrip) {
  // The fixed seed makes a failure repeatable. Lengths 0 to 63 cover each remainder modulo 3, and
  // so no padding, one "=" and two.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 64; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto d = base64_decode(base64_encode(data));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, data);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The length is judged before the characters: "Zm9v\n" has five characters and fails on length,
  // while "Zm9\n" has four and fails at offset 3. Padding may fill at most the last two places of
  // the last group. In "Zh==" the "h" is 33, binary 100001, whose low four bits belong to no byte
  // and must be zero.
  const Case cases[] = {
      {"Zg", "length"},   // padding missing
      {"Zg=", "length"},  // padding short
      {"Zm9v\n", "length"},
      {"Zm 9", "character at offset 2"},
      {"Zm9v Zg==", "length"},
      {" Zm9", "character at offset 0"},
      {"Zm9\n", "character at offset 3"},
      {"Zm-_", "character at offset 2"},  // URL-safe alphabet
      {"Zm\xC3\xA9", "character at offset 2"},
      {"Zh==", "trailing bits"},  // "f" with a non-zero spare bit
      {"Zm9=", "trailing bits"},
      {"Zm8=Zm8=", "padding at offset 3"},
      {"Zg===", "length"},
      {"Z===", "padding at offset 1"},
      {"====", "padding at offset 0"},
      {"=Zm9", "padding at offset 0"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    // Stops the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_THAT(r.error(), HasSubstr(c.reason)) << c.text;
  }
}

TEST(Z85, ReferenceVectorRoundTrips) {
  const std::vector<std::uint8_t> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto e = z85_encode(hello);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, "HelloWorld");
  auto d = z85_decode("HelloWorld");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, hello);
}

TEST(Z85, SixteenBytesGiveTwentyAlphabetCharacters) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint8_t> key(16);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    // The first two rounds replace the random key with the largest and the smallest value of each
    // 32-bit group; the smallest also shows that leading zero digits are not dropped.
    if (round == 0) std::fill(key.begin(), key.end(), 0xFF);
    if (round == 1) std::fill(key.begin(), key.end(), 0x00);
    auto e = z85_encode(key);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e->size(), 20u);
    EXPECT_EQ(e->find_first_not_of(alphabet), std::string::npos) << *e;
    auto d = z85_decode(*e);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, key);
  }
  // 0xFFFFFFFF in base 85 has the digits 82, 23, 54, 12, 0, which are "%", "n", "S", "c" and "0"
  // in the alphabet above.
  EXPECT_EQ(*z85_encode(std::vector<std::uint8_t>(4, 0xFF)), "%nSc0");
}

TEST(Z85, RefusesBadInput) {
  // Z85 has no padding, so the encoder takes whole groups of 4 bytes and the decoder whole groups
  // of 5 characters. No bytes at all count as zero groups and succeed.
  EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>(3)).ok());
  EXPECT_TRUE(z85_encode(std::vector<std::uint8_t>{}).ok());
  EXPECT_TRUE(z85_decode("Hello").ok());
  EXPECT_THAT(z85_decode("Hell").error(), HasSubstr("multiple of 5"));
  EXPECT_THAT(z85_decode("Hell\"").error(), HasSubstr("character at offset 4"));
  EXPECT_THAT(z85_decode("Hello World").error(), HasSubstr("multiple of 5"));
  EXPECT_THAT(z85_decode("HelloWor d").error(), HasSubstr("character at offset 8"));
  EXPECT_THAT(z85_decode("%nSc1").error(), HasSubstr("exceeds 32 bits"));  // 0xFFFFFFFF + 1
  // Five digits of 84 make 85^5 - 1 = 4437053124, more than the 4294967295 that four bytes can
  // hold, so valid characters alone do not make a group valid.
  EXPECT_THAT(z85_decode("#####").error(), HasSubstr("exceeds 32 bits"));
}

}  // namespace
}  // namespace kv::formats
