// Developer tools and KESTRAVO_DEV_URL: a debug build only, and only URLs that cannot hand the page
// to a stranger.
#include "config/debug_build.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/system.h"

namespace kv {
namespace {

TEST(DebugBuild, DevUrlIsHonouredOnlyInDebugBuildsAndOnlyForSafeUrls) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"http://localhost:5173/", "http://localhost:5173/"},
      {"http://localhost:5173", "http://localhost:5173/"},
      {"http://127.0.0.1:3000/app", "http://127.0.0.1:3000/app"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"https://staging.example.com/", "https://staging.example.com/"},
      {"http://staging.example.com/", std::nullopt},  // plain http off this machine
      {"http://localhost.example.com/", std::nullopt},
      {"file:///home/me/index.html", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"localhost:5173", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(dev_start_url(true, value), expected) << (value ? value : "(unset)");
    // A release build refuses every value, including those that a debug build accepts.
    EXPECT_EQ(dev_start_url(false, value), std::nullopt) << (value ? value : "(unset)");
  }

  AppConfig debug = make_app_config();
  apply_debug_build_options(debug, true, "http://localhost:5173/");
  EXPECT_EQ(debug.windows.at(0).url, "http://localhost:5173/");
  EXPECT_EQ(debug.windows.at(0).devtools, true);

  AppConfig release = make_app_config();
  // Read before the options are applied, so that the comparison shows the call left the address
  // alone.
  const std::string start = release.windows.at(0).url;
  apply_debug_build_options(release, false, "http://localhost:5173/");
  EXPECT_EQ(release.windows.at(0).url, start);
  // Developer tools may be left unset or set to false in a release build; both count as off.
  EXPECT_FALSE(release.windows.at(0).devtools.value_or(false));
}

// The build under test: scripts/test builds RelWithDebInfo, which is a release build.
TEST(DebugBuild, ThisBuildTypeDecidesWhatTheCompiledConfigurationDoes) {
  // make_app_config reads the variable while it builds the configuration, so it must be set first.
  // It is cleared straight afterwards, before any check, so that later tests don't inherit it.
  testing::set_env(kDevUrlVariable, "http://localhost:5173/");
  const AppConfig config = make_app_config();
  testing::set_env(kDevUrlVariable, nullptr);
  // Both branches use the same input, and the build type alone selects which result is right.
  if (kDebugBuild) {
    EXPECT_EQ(config.windows.at(0).url, "http://localhost:5173/");
    EXPECT_EQ(config.windows.at(0).devtools, true);
  } else {
    EXPECT_EQ(config.windows.at(0).url, web_host_root() + "/");
    EXPECT_FALSE(config.windows.at(0).devtools.value_or(false));
  }
}

}  // namespace
}  // namespace kv
