/*
 * Checks the table that maps a path such as "/index.html" to Brotli-compressed bytes and unpacks
 * them on lookup. The first tests look at the assets built into the program, directly and through
 * the application context. The others pack their own content with the brotli helper, put it in a
 * table and compare what get returns with the original. A key that isn't there and a stream that
 * can't be decoded give the same empty result, so a caller can't tell them apart.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <random>

#include "config/context.h"
#include "unit/assets/support.h"

namespace kv::assets {
namespace {

using test::brotli;
using test::bytes;

// Copies by length, so zero bytes survive; the random content further down depends on that.
std::string text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

TEST(EmbeddedAssets, LoaderPageIsTheSourceWithTheWebHostFilledIn) {
  const AssetTable& table = embedded_assets();
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].key, "/index.html");

  const auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  const std::string expected = test::expected_loader_page();
  // Without this, an empty expectation would agree with an empty page and the comparison would
  // prove nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(text(*page), expected);
  EXPECT_LT(table.entries()[0].compressed.size(), page->size());

  // CRLF throughout, the ellipsis as U+2026, and the redirect to the configured host root.
  const std::string s = text(*page);
  std::size_t lf = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n') continue;
    ++lf;
    // The i > 0 test comes first so that a line feed at the very start is reported and s[-1] is
    // not read.
    ASSERT_TRUE(i > 0 && s[i - 1] == '\r') << "bare LF at byte " << i;
  }
  EXPECT_GT(lf, 10u);
  EXPECT_NE(s.find("<p>Kestravo wird geladen\xE2\x80\xA6</p>"), std::string::npos);
  EXPECT_NE(s.find("location.replace(\"" + web_host_root() + "\")"), std::string::npos);
  EXPECT_TRUE(web_host_root().starts_with("https://"));
  // Callers add the slash themselves, as the window URL does with web_host_root() + "/", so one
  // here would be doubled.
  EXPECT_NE(web_host_root().back(), '/');
  EXPECT_NE(s.find("// Redirect to the hosted app \xE2\x80\x94 this page is only shown briefly "
                   "while loading"),
            std::string::npos);
  EXPECT_EQ(s.find("@KESTRAVO"), std::string::npos) << "placeholder left in the page";
}

TEST(EmbeddedAssets, ContextCarriesTableAndWindowIcon) {
  const AppContext context = make_app_context().value();
  ASSERT_TRUE(context.assets.get("/index.html"));
  EXPECT_EQ(context.window_icon.width, 32u);
  EXPECT_EQ(context.window_icon.height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(context.window_icon.rgba.size(), 4096u);
}

TEST(AssetTable, LookupIsByExactKey) {
  const std::vector<std::uint8_t> a = brotli("alpha"), b = brotli("beta");
  // The entries are deliberately out of key order, and both must still be found.
  const AssetTable table({{"/b.txt", b}, {"/a/index.html", a}});
  EXPECT_EQ(text(*table.get("/a/index.html")), "alpha");
  EXPECT_EQ(text(*table.get("/b.txt")), "beta");
  // The misses show what lookup doesn't do: add a leading slash, supply index.html for a
  // directory, ignore case, drop a final slash or accept a prefix.
  for (const char* miss : {"", "/", "/a", "a/index.html", "/A/index.html", "/b.txt/", "/b.tx"}) {
    EXPECT_FALSE(table.get(miss)) << miss;
  }
}

TEST(AssetTable, BrokenStreamsGiveNothing) {
  const std::vector<std::uint8_t> good = brotli("some content that compresses some content");
  // One stream ends too early and the next has a byte left over after its end. Both must be
  // refused, so partial output is not handed out and extra input is not ignored.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = bytes("this is not brotli at all");
  const std::vector<std::uint8_t> empty;
  const AssetTable table(
      {{"/t", truncated}, {"/x", trailing}, {"/g", garbage}, {"/e", empty}, {"/ok", good}});
  EXPECT_FALSE(table.get("/t"));
  EXPECT_FALSE(table.get("/x"));
  EXPECT_FALSE(table.get("/g"));
  EXPECT_FALSE(table.get("/e"));
  EXPECT_TRUE(table.get("/ok"));
}

// Inputs and outputs larger than one 4096-byte chunk, both compressible and not.
TEST(AssetTable, DecodesAcrossManyChunks) {
  // The fixed seed makes the noise the same on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string repetitive;
  while (repetitive.size() < 100000) repetitive += "Kestravo wird geladen\r\n";
  for (const std::string& content : {noise, repetitive}) {
    const std::vector<std::uint8_t> compressed = brotli(content);
    const AssetTable table({{"/f", compressed}});
    const auto out = table.get("/f");
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out), content);
  }
  // Confirms that the noise really stayed large when packed: more than 16384 bytes, so the input
  // side also spans several chunks.
  EXPECT_GT(brotli(noise).size(), 4096u * 4);
}

}  // namespace
}  // namespace kv::assets
