#include "window/browser_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.h"
#include "double/fake_platform.h"

namespace kv {
namespace {

constexpr const char* kBase = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
const std::string kWithAutoplay = std::string(kBase) + " --autoplay-policy=no-user-gesture-required";

TEST(BrowserArguments, BuiltFromTheOptionsInTheirOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> additional;
    bool autoplay;
    std::optional<std::string> proxy;
    std::string expected;
  } cases[] = {
      {"defaults", std::nullopt, true, std::nullopt, kWithAutoplay},
      {"autoplay off", std::nullopt, false, std::nullopt, kBase},
      {"additional, unchanged", "--lang=de --foo", true, "http://proxy:3128", "--lang=de --foo"},
      {"additional empty", "", true, std::nullopt, ""},
      {"http proxy", std::nullopt, true, "http://proxy.example:3128",
       kWithAutoplay + " --proxy-server=http://proxy.example:3128"},
      {"http proxy, default port", std::nullopt, false, "http://proxy.example",
       std::string(kBase) + " --proxy-server=http://proxy.example:80"},
      {"http proxy, port 80 written out", std::nullopt, false, "HTTP://Proxy.Example:80/",
       std::string(kBase) + " --proxy-server=http://proxy.example:80"},
      {"credentials and path left out", std::nullopt, false, "http://user:secret@10.0.0.1:8080/some/path?q",
       std::string(kBase) + " --proxy-server=http://10.0.0.1:8080"},
      {"IPv6 host", std::nullopt, false, "http://[::1]:3128",
       std::string(kBase) + " --proxy-server=http://[::1]:3128"},
      {"socks5 proxy", std::nullopt, true, "socks5://127.0.0.1:9050",
       kWithAutoplay + " --proxy-server=socks5://127.0.0.1:9050"},
      {"socks5 proxy, default port", std::nullopt, false, "socks5://tor.local",
       std::string(kBase) + " --proxy-server=socks5://tor.local:1080"},
  };
  for (const auto& c : cases) {
    const auto arguments = browser_arguments(c.additional, c.autoplay, c.proxy);
    ASSERT_TRUE(arguments) << c.name << ": " << arguments.error();
    EXPECT_EQ(*arguments, c.expected) << c.name;
  }
}

TEST(BrowserArguments, AProxyThatCannotBeNamedFails) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://proxy.example:443", "must use http or socks5"},
      {"socks4://proxy.example:1080", "must use http or socks5"},
      {"proxy.example:3128", "must use http or socks5"},  // a URL of the scheme "proxy.example"
      {"no url at all", "is not a URL"},
      {"socks5://", "names no host"},
  };
  for (const auto& [proxy, message] : cases) {
    const auto arguments = browser_arguments(std::nullopt, true, std::string(proxy));
    ASSERT_FALSE(arguments) << proxy;
    EXPECT_THAT(arguments.error(), ::testing::HasSubstr(message)) << proxy;
  }
}

// The window table hands the string to the webview it makes; a proxy it cannot name stops start-up
// before any window exists.
TEST(BrowserArguments, TheWebviewOfTheWindowGetsThem) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, kWithAutoplay},
      {"socks5://127.0.0.1:9050", kWithAutoplay + " --proxy-server=socks5://127.0.0.1:9050"},
      {"ftp://127.0.0.1", std::nullopt},
  };
  for (const auto& [proxy, expected] : cases) {
    testing::FakePlatform fake;
    std::optional<std::string> seen;
    fake.on_loop_ready = [&](testing::FakePlatform& f) {
      if (f.webviews.empty()) return;
      seen = f.webviews.begin()->second.options.browser_arguments;
      f.raise(f.first_window(), platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
    };
    const auto context = [proxy = proxy]() -> Result<AppContext> {
      auto made = make_app_context();
      if (made) made->config.windows.front().proxy_url = proxy;
      return made;
    };
    EXPECT_EQ(run(fake, {"kestravo"}, context), expected ? 0 : 101) << proxy.value_or("none");
    EXPECT_EQ(seen, expected) << proxy.value_or("none");
    if (!expected) {
      EXPECT_TRUE(fake.windows.empty());
    }
  }
}

}  // namespace
}  // namespace kv
