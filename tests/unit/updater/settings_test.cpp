// Reading the updater's settings section at initialisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/service.h"

namespace kv {
namespace {

using ::testing::HasSubstr;

TEST(UpdaterSettings, ReadsBothSpellingsAndDefaults) {
  auto s = updater::read_settings(Json::parse(R"({
    "endpoints": ["https://a.example/u"],
    "pubkey": "key",
    "dangerous-accept-invalid-certs": true,
    "dangerousAcceptInvalidHostnames": true,
    "windows": {"install-mode": "quiet", "installerArgs": ["/S"]}
  })"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->dangerousInsecureTransportProtocol);
  EXPECT_TRUE(s->dangerousAcceptInvalidCerts);
  EXPECT_TRUE(s->dangerousAcceptInvalidHostnames);
  EXPECT_EQ(s->pubkey, "key");
  ASSERT_TRUE(s->windows);
  EXPECT_EQ(s->windows->installMode, updater::InstallMode::Quiet);
  EXPECT_EQ(s->windows->installerArgs, std::vector<std::string>{"/S"});

  auto minimal = updater::read_settings(Json::parse(R"({"pubkey": ""})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_TRUE(minimal->endpoints.empty());
  EXPECT_FALSE(minimal->windows);

  auto passive = updater::read_settings(Json::parse(R"({"pubkey": "", "windows": {}})"));
  ASSERT_TRUE(passive);
  EXPECT_EQ(passive->windows->installMode, updater::InstallMode::Passive);
}

TEST(UpdaterSettings, RejectsBadSections) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `pubkey`"},
      {R"({"pubkey": 7})", "pubkey"},
      {R"({"pubkey": "", "endpoints": "https://a"})", "endpoints"},
      {R"({"pubkey": "", "endpoints": [1]})", "endpoints"},
      {R"({"pubkey": "", "endpoints": ["not a url"]})", "endpoints"},
      {R"({"pubkey": "", "dangerousInsecureTransportProtocol": "yes"})",
       "dangerousInsecureTransportProtocol"},
      {R"({"pubkey": "", "windows": {"installMode": "loud"}})", "unknown variant `loud`"},
      {R"({"pubkey": "", "windows": {"installerArgs": "x"}})", "installerArgs"},
      {R"(null)", "invalid type"},
  };
  for (const auto& c : cases) {
    auto s = updater::read_settings(Json::parse(c.json));
    ASSERT_FALSE(s) << c.json;
    EXPECT_THAT(s.error(), HasSubstr(c.message)) << c.json;
  }
}

TEST(UpdaterSettings, EndpointRule) {
  const char* message = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"pubkey": "", "endpoints": ["https://a/{{target}}/{{current_version}}"]})", true},
      {R"({"pubkey": "", "endpoints": []})", true},
      {R"({"pubkey": "", "endpoints": ["https://a/x", "http://b/x"]})", false},
      {R"({"pubkey": "", "endpoints": ["HTTP://b/x"]})", false},
      {R"({"pubkey": "", "endpoints": ["ftp://b/x"]})", false},
      {R"({"pubkey": "", "endpoints": ["http://b/x"], "dangerous-insecure-transport-protocol": true})", true},
  };
  for (const auto& c : cases) {
    auto s = updater::read_settings(Json::parse(c.json));
    ASSERT_TRUE(s) << c.json << ": " << s.error();
    auto rule = updater::check_endpoints(*s);
    EXPECT_EQ(rule.ok(), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_EQ(rule.error(), message);
    }
  }
}

}  // namespace
}  // namespace kv
