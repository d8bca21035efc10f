/*
 * Tests how a request URL under the local origin becomes a response. The path is cut from the URL,
 * normalised, turned into a table key and looked up with fallbacks that end at the loader page;
 * the body is then decompressed and sent with two headers. The first tests go through the embedded
 * assets, the next two through small tables that show the lookup order and the failure answer, and
 * the last calls the path functions directly.
 */
#include "assets/local_origin.h"

#include <gtest/gtest.h>

#include "config/names.h"
#include "support.h"

namespace kv::assets {
namespace {

using test::brotli;
using test::bytes;

constexpr const char* kWindowOrigin = "app://localhost";

// Only the URL varies between the tests; the method is GET and the remaining members stay empty.
platform::SchemeRequest get(std::string url) {
  return platform::SchemeRequest{"GET", std::move(url), {}, {}};
}

std::string body(const platform::SchemeResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// The whole header list is compared with this one, so an additional header fails a test just as a
// missing one does.
platform::Headers expected_headers(std::string_view origin, std::string_view type) {
  return {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", std::string(type)}};
}

// Every URL, under the local origin or not, lands on the loader page: 200, text/html, the
// requesting window's origin allowed, and no other header (no Content-Security-Policy).
TEST(LocalOrigin, EveryPathServesTheLoaderPage) {
  const std::string page = test::expected_loader_page();
  const std::string origin = bridge::kLocalOrigin;
  // Covers empty and doubled slashes, queries and fragments, and broken or ill-formed escapes.
  // "/%00" is an escape spelled out in four characters, so it passes through a C string without
  // ending it.
  const char* const paths[] = {"",
                               "/",
                               "/index.html",
                               "/index",
                               "/index.html/",
                               "/some/other/path",
                               "/dir/",
                               "//",
                               "/a//b",
                               "/style.css",
                               "/app.js",
                               "/?",
                               "/#",
                               "/?query=1",
                               "/#fragment",
                               "/index.html?x=1#y",
                               "/deep/link?a=b&c=d#top",
                               "?only-query",
                               "#only-fragment",
                               "/%E2%80%A6%20datei.html",
                               "/%2Findex.html",
                               "/%2e%2e/%2e%2e/etc/passwd",
                               "/%FF",
                               "/%C3%28",
                               "/%ED%A0%80",
                               "/%F0%9F%98",
                               "/%",
                               "/%zz",
                               "/%4",
                               "/\xFF\xFE",
                               "/%00"};
  // The allowed origin must be the window's, not the one the URL is served under, so it is varied
  // on its own. "null" is how a browser writes an opaque origin.
  for (const std::string& window_origin :
       {std::string(kWindowOrigin), std::string("null"), std::string("https://app.kestravo.com")}) {
    for (const char* path : paths) {
      const auto response = serve_local_origin(embedded_assets(), get(origin + path), origin, window_origin);
      SCOPED_TRACE(std::string("path '") + path + "', window origin " + window_origin);
      EXPECT_EQ(response.status, 200);
      // The type follows the asset that was found, not the path that was asked for: "/style.css"
      // resolves to the loader page here and so is text/html.
      EXPECT_EQ(response.headers, expected_headers(window_origin, "text/html"));
      EXPECT_EQ(body(response), page);
    }
  }
  for (const char* url : {"https://app.kestravo.com/", "ipc://localhost/index.html", "app://other/x", "",
                          "not a url", "app://localhostevil/x"}) {
    const auto response = serve_local_origin(embedded_assets(), get(url), origin, kWindowOrigin);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.headers, expected_headers(kWindowOrigin, "text/html")) << url;
    EXPECT_EQ(body(response), page) << url;
  }
}

// The handler is given the table and both origins when it is made, so a call brings only the
// request and the callback for its answer.
TEST(LocalOrigin, HandlerAnswersOnceWithTheWindowsOrigin) {
  const auto handler =
      local_origin_handler(embedded_assets(), bridge::kLocalOrigin, "https://app.kestravo.com");
  // Answers are collected in a list so that a second call of the callback would be noticed rather
  // than overwrite the first.
  std::vector<platform::SchemeResponse> answers;
  handler(1, get(std::string(bridge::kLocalOrigin) + "/x?y"),
          [&](platform::SchemeResponse r) { answers.push_back(std::move(r)); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].headers, expected_headers("https://app.kestravo.com", "text/html"));
  EXPECT_EQ(body(answers[0]), test::expected_loader_page());
}

TEST(LocalOrigin, ResolutionOrderAndContentTypes) {
  // The table holds compressed bodies, while the responses are compared as plain text. Each text
  // differs, so the body alone shows which entry was chosen.
  const auto root = brotli("root"), docs_html = brotli("docs.html"), docs_index = brotli("docs/index.html"),
             guide = brotli("guide/index.html"), css = brotli("css"), bare = brotli("bare"),
             nested = brotli("nested");
  // "docs" exists both as a page and as a folder, to show which wins; "guide" exists only as a
  // folder, to show the second step. "/guide" finds no "/guide.html" and goes on to
  // "/guide/index.html".
  const AssetTable table({{"/index.html", root},
                          {"/docs.html", docs_html},
                          {"/docs/index.html", docs_index},
                          {"/guide/index.html", guide},
                          {"/assets/site.css", css},
                          {"/LICENSE", bare},
                          {"/a/b.json", nested}});
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  } const cases[] = {
      {"/docs", "docs.html", "text/html"},   // key + ".html" before key + "/index.html"
      {"/docs/", "docs.html", "text/html"},  // one trailing slash is dropped first
      {"/docs/index.html", "docs/index.html", "text/html"},
      {"/guide", "guide/index.html", "text/html"},
      {"/guide/", "guide/index.html", "text/html"},
      {"/assets/site.css", "css", "text/css"},
      {"/assets//site.css", "css", "text/css"},
      {"/assets%2Fsite.css", "css", "text/css"},  // decoded before the key is formed
      {"/LICENSE", "bare", "application/octet-stream"},
      {"/a/b.json?v=2#x", "nested", "application/json"},
      {"/missing", "root", "text/html"},
      {"", "root", "text/html"},
  };
  // For example, "/docs/" loses its trailing slash and gives the key "/docs", which is not in the
  // table; "/docs.html" is tried next and found. "/missing" fails every step and ends at
  // "/index.html".
  for (const Case& c : cases) {
    const auto response = serve_local_origin(table, get(std::string("app://localhost") + c.path),
                                             "app://localhost", kWindowOrigin);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(body(response), c.body) << c.path;
    EXPECT_EQ(response.headers, expected_headers(kWindowOrigin, c.type)) << c.path;
  }
}

// With the page's bytes broken nothing resolves: 500, text/plain, and the decoded path.
TEST(LocalOrigin, UndecodablePageAnswers500WithThePath) {
  // Since every lookup can fall back to the loader page, an error answer is reachable only when
  // that page itself cannot be decompressed.
  const auto broken = bytes("\x1b\xff\xff\xff not brotli");
  const AssetTable table({{"/index.html", broken}});
  struct Case {
    const char* url;
    // The message names the normalised path, not the key: "//x" is reported as "/x", where the key
    // would have its own leading slash. It also names what was asked for, "a/b", and not the page
    // that was tried last.
    const char* body;
  } const cases[] = {
      {"app://localhost", "asset not found: index.html"},
      {"app://localhost/", "asset not found: index.html"},
      {"app://localhost/index.html?x#y", "asset not found: index.html"},
      {"app://localhost/a/b/", "asset not found: a/b"},
      {"app://localhost//x", "asset not found: /x"},
      {"app://localhost/%E2%80%A6", "asset not found: \xE2\x80\xA6"},
      {"app://localhost/%FFx%C3", "asset not found: \xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"https://elsewhere/x", "asset not found: index.html"},
  };
  for (const Case& c : cases) {
    const auto response = serve_local_origin(table, get(c.url), "app://localhost", kWindowOrigin);
    EXPECT_EQ(response.status, 500) << c.url;
    EXPECT_EQ(response.headers, expected_headers(kWindowOrigin, "text/plain")) << c.url;
    EXPECT_EQ(body(response), c.body) << c.url;
  }
}

// The steps run in a fixed order: drop one trailing slash, replace an empty result by
// "index.html", drop one leading slash, decode the escapes, repair the UTF-8. "/a/b//" therefore
// keeps one of its slashes and becomes "a/b/", and a slash that comes from an escape is not
// stripped.
TEST(LocalOrigin, PathNormalisation) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/a/b/", "a/b"},
      {"/a/b//", "a/b/"},
      {"//", ""},  // "/" once the trailing slash is gone; emptiness is judged before the strip
      {"///", "/"},
      {"/%41%62c", "Abc"},
      {"/%2F", "/"},  // decoded after the trailing-slash step
      {"/%", "%"},
      {"/%4", "%4"},
      {"/%zz%", "%zz%"},
      {"/%C3%A9", "\xC3\xA9"},
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      // Invalid UTF-8: one U+FFFD per maximal ill-formed subsequence.
      {"/%FF", "\xEF\xBF\xBD"},
      {"/%C3", "\xEF\xBF\xBD"},
      {"/%C3%28", "\xEF\xBF\xBD("},
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%F0%9F%98", "\xEF\xBF\xBD"},
      {"/%F0%9F%98x", "\xEF\xBF\xBDx"},
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // a surrogate
      {"/%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"/\x80", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_asset_path(c.in), c.out) << c.in;

  EXPECT_EQ(asset_key("index.html"), "/index.html");
  // Forming the key is where repeated slashes collapse and a remaining trailing one goes, which is
  // why "/assets//site.css" finds its file although normalising leaves the double slash in place.
  EXPECT_EQ(asset_key("a//b/"), "/a/b");
  EXPECT_EQ(asset_key("/x"), "/x");
  // An empty name does reach this step: "//" normalises to one.
  EXPECT_EQ(asset_key(""), "/");

  EXPECT_EQ(request_path("app://localhost/a?b#c", "app://localhost"), "/a");
  // The path ends at whichever of "?" and "#" comes first, so a "?" inside a fragment has no
  // effect.
  EXPECT_EQ(request_path("app://localhost/a#b?c", "app://localhost"), "/a");
  EXPECT_EQ(request_path("app://localhost", "app://localhost"), "");
  // The scheme is part of the origin, so the same host under https does not match. The empty path
  // returned here later normalises to "index.html", which is how foreign URLs arrive at the loader
  // page.
  EXPECT_EQ(request_path("https://localhost/a", "app://localhost"), "");
}

}  // namespace
}  // namespace kv::assets
