// Deep links end to end: the desktop entry installed into a data folder of the test's own, made
// the scheme's handler with xdg-mime and opened with xdg-open, starts the program with the link,
// whose local page reads it with get_current. The link probe stands in for the installed program
// (tests/probe/link_probe.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "deeplink/desktop_entry.h"
#include "e2e/harness.h"

namespace kv::e2e {
namespace {

constexpr auto kProgramTimeout = 90s;

// Where the desktop looks for entries and associations, all inside `root`; the generic desktop
// (no desktop environment's own opener).
std::vector<std::string> desktop_environment(const TempDir& root) {
  return {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string(), "XDG_CURRENT_DESKTOP=X-Generic",
          "KV_PROBE_OUT=" + (root / "answer.json").string()};
}

Value answer(const TempDir& root) {
  std::ifstream in(root / "answer.json");
  std::stringstream text;
  text << in.rdbuf();
  return parse_json(text.str());
}

// Starts the program directly with `args` and returns what its page got from get_current.
Value started_with(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
  TempDir root;
  auto env = desktop_environment(root);
  env.insert(env.end(), environment.begin(), environment.end());
  EXPECT_EQ(wait_exit(spawn(KV_LINK_PROBE, args, env), kProgramTimeout), std::optional<int>(0));
  return answer(root);
}

TEST(DeepLink, OpenedThroughTheDesktopReachesTheLocalPage) {
  TempDir root;
  const auto env = desktop_environment(root);
  std::filesystem::create_directories(root / "data" / "applications");
  std::filesystem::create_directories(root / "config");
  const auto entry =
      deeplink::desktop_entry_for(make_app_config(), make_package_metadata().value(), KV_LINK_PROBE);
  std::ofstream(root / "data" / "applications" / "kestravo.desktop") << deeplink::desktop_entry_text(entry);

  ASSERT_EQ(
      wait_exit(spawn("/usr/bin/xdg-mime", {"default", "kestravo.desktop", "x-scheme-handler/kestravo"}, env),
                20s),
      std::optional<int>(0));
  {
    PipedProcess query({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/kestravo"}, env);
    EXPECT_EQ(query.read_line(20s), std::optional<std::string>("kestravo.desktop"));
  }
  // The generic opener runs the entry's command and waits for the program to end.
  EXPECT_EQ(wait_exit(spawn("/usr/bin/xdg-open", {"kestravo://open/item?id=7"}, env), kProgramTimeout),
            std::optional<int>(0));
  EXPECT_EQ(answer(root), Value::parse(R"({"value": ["kestravo://open/item?id=7"]})"));
}

TEST(DeepLink, OnlyOneLinkOfTheSchemeCounts) {
  const std::vector<std::pair<std::vector<std::string>, Value>> cases = {
      {{"KESTRAVO://open"}, Value::array({"kestravo://open"})},
      {{"kestravo://open/item?id=7", "extra"}, nullptr},
      {{"https://app.kestravo.com/open/item?id=7"}, nullptr},
      {{"open/item?id=7"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& [args, value] : cases) {
    EXPECT_EQ(started_with(args), Value({{"value", value}})) << ::testing::PrintToString(args);
  }
}

TEST(DeepLink, HostedPageIsRefusedGetCurrent) {
  HttpServer web(kPages);
  EXPECT_EQ(started_with({"kestravo://open/item?id=7"}, {"KV_PROBE_URL=" + web.url("/index.html")}),
            Value::parse(R"({"error": "Command plugin:deep-link|get_current not allowed by ACL"})"));
}

}  // namespace
}  // namespace kv::e2e
