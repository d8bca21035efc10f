// The URL forms the rest of the shell relies on, the failure reasons it passes on, and inputs
// that are not well-formed UTF-8 (which the conformance data cannot express).
#include "formats/url.h"

#include <gtest/gtest.h>

namespace kv::formats {
namespace {

TEST(Url, FormsTheShellUses) {
  auto link = Url::parse("kestravo://open/item?id=7");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->href(), "kestravo://open/item?id=7");
  EXPECT_EQ(link->host(), "open");
  EXPECT_EQ(link->pathname(), "/item");
  EXPECT_EQ(link->search(), "?id=7");
  EXPECT_EQ(link->origin(), "null");

  auto upper = Url::parse("KESTRAVO://open");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->scheme(), "kestravo");
  EXPECT_EQ(upper->href(), "kestravo://open");

  auto endpoint = Url::parse("https://host/api/v1/desktop-update/{{target}}/{{current_version}}");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->href(),
            "https://host/api/v1/desktop-update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D");
  EXPECT_EQ(endpoint->scheme(), "https");

  auto local = Url::parse("app://localhost/index.html");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->scheme(), "app");
  EXPECT_EQ(local->host(), "localhost");
  EXPECT_EQ(local->pathname(), "/index.html");

  auto ipc = Url::parse("http://ipc.localhost/plugin%3Aapp%7Cversion");
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->origin(), "http://ipc.localhost");
  EXPECT_EQ(ipc->pathname(), "/plugin%3Aapp%7Cversion");
}

TEST(Url, FailureReasons) {
  const std::pair<const char*, const char*> cases[] = {
      {"not a url", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"http://host:65536/", "invalid port number"},
      {"http://host:8x/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http:///", "empty host"},
      {"http://user@/", "empty host"},
      {"http://a<b/", "invalid domain character"},
      {"sc://a b/", "invalid domain character"},
      {"http://xn--a.\xC3\x9F/", "invalid international domain name"},
  };
  for (const auto& [input, reason] : cases) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u) << input << " parsed as " << u->href();
    EXPECT_EQ(u.error(), reason) << input;
  }
  auto opaque = Url::parse("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(Url::parse("x", &*opaque));
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/?\xC3", "http://h/?%EF%BF%BD"},
      {"http://h/#\xED\xA0\x80", "http://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"sc:\xF0\x9F\x98", "sc:%EF%BF%BD"},                                  // truncated sequence
      {std::string("http://h/a\0b", 12), "http://h/a%00b"},
  };
  for (const auto& [input, href] : cases) {
    auto u = Url::parse(input);
    ASSERT_TRUE(u) << href;
    EXPECT_EQ(u->href(), href);
  }
  EXPECT_FALSE(Url::parse("http://\xFF/"));
  EXPECT_FALSE(Url::parse(std::string("http://a\0b/", 11)));
}

TEST(Url, DomainToAscii) {
  EXPECT_EQ(*domain_to_ascii("B\xC3\xBC"
                             "cher.DE"),
            "xn--bcher-kva.de");
  EXPECT_EQ(*domain_to_ascii("EXAMPLE.com"), "example.com");
  // Capital sharp s maps to U+00DF (a different host from "ss.com").
  EXPECT_EQ(*domain_to_ascii("\xE1\xBA\x9E.com"), "xn--zca.com");
  // Ideographic full stop separates labels.
  EXPECT_EQ(*domain_to_ascii("a\xE3\x80\x82"
                             "b"),
            "a.b");
  EXPECT_FALSE(domain_to_ascii(""));
  // Strict mode adds the DNS length rules and STD3 characters.
  EXPECT_TRUE(domain_to_ascii("a..b"));
  EXPECT_FALSE(domain_to_ascii("a..b", true));
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", true));
  EXPECT_FALSE(domain_to_ascii("a_b.com", true));
  EXPECT_EQ(*domain_to_ascii("a-b.com", true), "a-b.com");
}

}  // namespace
}  // namespace kv::formats
