// The compiled-in configuration.
#include "config/config.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The window opens the root of the hosted site, with the slash added to web_host_root().
// Notifications have no configuration section, although their commands are granted.
TEST(Configuration, HasOneMainWindowAndTwoServiceSections) {
  const AppConfig config = make_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[0].url, web_host_root() + "/");
  EXPECT_EQ(config.plugins.size(), 2u);
  EXPECT_EQ(config.plugins.count("notification"), 0u);
  EXPECT_EQ(make_package_metadata()->version.to_string(), "0.1.0");
}

}  // namespace
}  // namespace kv
