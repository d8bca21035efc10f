// Reading update manifests of any shape, choosing the package, and the endpoint template.
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "support/system.h"
#include "updater/check.h"

namespace kv::updater {
namespace {

Result<UpdateManifest> read_text(const std::string& text) {
  auto json = parse_body(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!json) return fail(json.error());
  return read_manifest(*json);
}

TEST(Manifest, FormsAndTheirMessages) {
  const std::string sig = R"("signature": "s")";
  struct Case {
    std::string body;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {R"({"version": "0.2.0", "url": "https://h/p.deb", )" + sig + "}", ""},
      {R"({"version": "vv1.2.0", "url": "https://h/p", "signature": "s", "extra": [1, {"x": null}]})", ""},
      {R"({"version": "1.0.0", "platforms": {"a": {"url": "https://h/a", "signature": "s"}}, "url": 5})", ""},
      {R"({"url": "https://h/p", )" + sig + "}", "missing field `version`"},
      {R"({"version": 1, "url": "https://h/p", )" + sig + "}",
       "invalid type: integer `1`, expected a string"},
      {R"({"version": "1.0", "url": "https://h/p", )" + sig + "}",
       "unexpected end of input after minor version"},
      {R"({"version": "1.0.0", "notes": ["x"], "url": "https://h/p", )" + sig + "}",
       "invalid type: sequence, expected a string"},
      {R"({"version": "1.0.0", "pub_date": "yesterday", "url": "https://h/p", )" + sig + "}",
       "invalid value for `pub_date`: "},
      {R"({"version": "1.0.0", "platforms": null, )" + sig + "}",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "/relative", )" + sig + "}", "relative URL without a base"},
      {R"({"version": "1.0.0", "url": true, )" + sig + "}",
       "invalid type: boolean `true`, expected a string"},
      {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
      {R"({"version": "1.0.0", "platforms": {"a": "x"}})",
       "invalid type: string \"x\", expected struct PlatformPackage"},
      {R"({"version": "1.0.0", "platforms": {"a": {"url": "https://h/a"}}})", "missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": {"a": {"signature": "s"}}})", "missing field `url`"},
      {R"([1, 2])", "invalid type: sequence, expected struct UpdateManifest"},
      {R"("text")", "invalid type: string \"text\", expected struct UpdateManifest"},
      // Not JSON at all, or not UTF-8, or nested past the limit: undecodable.
      {"plain text", kDecodeBodyMessage},
      {"", kDecodeBodyMessage},
      {"{\"version\": \"1.0.0\xff\"}", kDecodeBodyMessage},
      {"{\"version\": \"1.0.0\"} trailing", kDecodeBodyMessage},
      {std::string(200000, '[') + std::string(200000, ']'), kDecodeBodyMessage},
      {"{\"a\":" + std::string(5000, '{'), kDecodeBodyMessage},
  };
  for (const auto& c : cases) {
    auto manifest = read_text(c.body);
    SCOPED_TRACE(c.body.substr(0, 120));
    if (c.error.empty()) {
      EXPECT_TRUE(manifest) << manifest.error();
    } else {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error().substr(0, c.error.size()), c.error);
    }
  }
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(read_text(R"({"version": "1.0.0", "url": "https://h/p", "signature": ")" +
                        std::string(1000, '[') + "\"}"));
}

TEST(Manifest, HugeStringsAreKeptOrQuotedShort) {
  const std::string huge(8 << 20, 'n');
  auto kept = read_text(R"({"version": "1.0.0", "notes": ")" + huge +
                        R"(", "url": "https://h/p", "signature": "s"})");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->notes->size(), huge.size());
  auto refused = read_text(R"({"version": 1, "platforms": ")" + huge + "\"}");
  ASSERT_FALSE(refused);
  auto wrong = read_text(R"({"version": "1.0.0", "platforms": ")" + huge + "\"}");
  ASSERT_FALSE(wrong);
  EXPECT_LT(wrong.error().size(), 300u);
}

TEST(Manifest, PackageSelection) {
  auto manifest = [](const std::string& platforms) {
    return *read_text(R"({"version": "1.0.0", "url": "https://h/flat", "signature": "f", "platforms": )" +
                      platforms + "}");
  };
  const std::string both =
      R"({"linux-x86_64": {"url": "https://h/plain", "signature": "p"},
          "linux-x86_64-deb": {"url": "https://h/deb", "signature": "d"}})";
  const std::string plain = R"({"linux-x86_64": {"url": "https://h/plain", "signature": "p"}})";
  const std::string other = R"({"darwin-aarch64": {"url": "https://h/mac", "signature": "m"}})";
  const std::vector<std::string> deb = {"linux-x86_64-deb", "linux-x86_64"};
  const std::vector<std::string> none = {"linux-x86_64"};

  EXPECT_EQ(select_package(manifest(both), std::nullopt, deb)->url, "https://h/deb");
  EXPECT_EQ(select_package(manifest(both), std::nullopt, none)->url, "https://h/plain");
  EXPECT_EQ(select_package(manifest(plain), std::nullopt, deb)->signature, "p");
  EXPECT_EQ(select_package(manifest(both), std::string("linux-x86_64"), deb)->url, "https://h/plain");
  EXPECT_EQ(select_package(manifest("null"), std::nullopt, deb)->url, "https://h/flat");
  EXPECT_EQ(
      select_package(manifest(other), std::nullopt, deb).error(),
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object");
  EXPECT_EQ(
      select_package(manifest(other), std::nullopt, none).error(),
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  EXPECT_EQ(select_package(manifest(both), std::string("Linux-x86_64"), deb).error(),
            "the platform `Linux-x86_64` was not found in the response `platforms` object");
}

TEST(Endpoint, PlaceholdersAndVersionEncoding) {
  EXPECT_EQ(encode_version("0.1.0"), "0.1.0");
  EXPECT_EQ(encode_version("1.0.0+7"), "1.0.0%2B7");
  EXPECT_EQ(encode_version("1.0.0-\x7f\x01\xc3\xa9"), "1.0.0-%7F%01%C3%A9");
  EXPECT_EQ(fill_endpoint("https://h/{{target}}/{{current_version}}/{{arch}}/{{bundle_type}}/{{target}}",
                          "0.1.0", "linux", "x86_64", "deb"),
            "https://h/linux/0.1.0/x86_64/deb/linux");
  EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D?a=%7B%7Barch%7D%7D",
                          "0.1.0", "linux", "x86_64", "unknown"),
            "https://h/linux/0.1.0?a=x86_64");
  // A value that looks like a later placeholder is replaced again, in the fixed order.
  EXPECT_EQ(fill_endpoint("https://h/{{target}}", "0.1.0", "{{arch}}", "x86_64", "deb"), "https://h/x86_64");
}

TEST(PlatformWordsOfThisBuild, KeysOfThisSystem) {
  PlatformWords words;
  const std::string os = testing::kWindows ? "windows" : "linux";
  EXPECT_EQ(words.os, os);
  words.bundle_type = "deb";
  EXPECT_EQ(words.candidate_keys(),
            (std::vector<std::string>{os + "-" + words.arch + "-deb", os + "-" + words.arch}));
  words.bundle_type.reset();
  EXPECT_EQ(words.candidate_keys(), (std::vector<std::string>{os + "-" + words.arch}));
  EXPECT_EQ(words.bundle_word(), "unknown");
}

}  // namespace
}  // namespace kv::updater
