// The deep-link service: its settings section and the start-up argument it delivers.
#include "deeplink/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/context.h"

namespace kv {
namespace {

using ::testing::HasSubstr;

// A single object and an array of objects both come back as a list, so callers loop over one
// shape. In the array case the objects also carry "name" or "role" and a "mobile" list stands
// beside them, and none of these disturbs the reading of "schemes".
TEST(DeepLinkSettings, DesktopIsOneProtocolOrAList) {
  auto one = deeplink::read_desktop_protocols(Json::parse(R"({"desktop": {"schemes": ["kestravo"]}})"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].schemes, std::vector<std::string>{"kestravo"});

  auto list = deeplink::read_desktop_protocols(Json::parse(
      R"({"desktop": [{"schemes": ["a", "b"], "name": "x"}, {"schemes": ["c"], "role": "Viewer"}],
          "mobile": []})"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].schemes, std::vector<std::string>{"c"});

  // Malformed settings give a false result instead of an empty list. A bare string is not accepted
  // as shorthand for a one-element list, and an object without "schemes" fails even inside an
  // array.
  EXPECT_FALSE(deeplink::read_desktop_protocols(Json::parse(R"({"desktop": {"schemes": "kestravo"}})")));
  EXPECT_FALSE(deeplink::read_desktop_protocols(Json::parse(R"({"desktop": [{}]})")));
}

// The link given at start-up becomes the current link; anything else leaves it empty.
TEST(DeepLinkStartup, OnlyOneArgumentOfAConfiguredSchemeCounts) {
  const AppContext app = make_app_context().value();
  const Json section = app.config.plugins.at("deep-link");
  struct Case {
    std::vector<std::string> args;
    Json expected;
  } cases[] = {
      {{"kestravo", "kestravo://open/item?id=7"}, Json::array({"kestravo://open/item?id=7"})},
      {{"kestravo", "KESTRAVO://open"}, Json::array({"kestravo://open"})},
      {{"kestravo"}, nullptr},
      {{"kestravo", "kestravo://open", "more"}, nullptr},
      {{"kestravo", "other://open"}, nullptr},
      {{"kestravo", "not a url"}, nullptr},
  };
  // Each case builds its own service and event list, so a link stored by one case cannot satisfy
  // the next.
  for (const auto& c : cases) {
    deeplink::DeepLinkService service;
    std::vector<Json> emitted;
    ServiceContext context{app, c.args, [&](std::string_view event, const Json& payload) {
                             EXPECT_EQ(event, "deep-link://new-url");
                             emitted.push_back(payload);
                           }};
    // Initialisation succeeds for all rows: a missing, surplus, foreign or unparsable argument is
    // no error, it just delivers nothing.
    ASSERT_TRUE(service.initialize(section, context));
    EXPECT_EQ(service.current(), c.expected) << c.args.back();
    // The event fires once when a link is accepted and not at all when the current link stays
    // null.
    EXPECT_EQ(emitted.size(), c.expected.is_null() ? 0u : 1u);

    CommandRequest request;
    request.command = "get_current";
    Json answered;
    // The command must report the same value as current(). Its callback writes to a local that is
    // read straight after the call, so the answer has to arrive before invoke returns.
    ASSERT_TRUE(service.invoke(request, [&](InvokeResponse r) { answered = Json::parse(r.json); }));
    EXPECT_EQ(answered, c.expected);
  }
}

// Every scheme of every protocol object counts, compared byte for byte with the parsed (lower-case)
// scheme.
TEST(DeepLinkStartup, SchemesOfEveryProtocolObjectCount) {
  const AppContext app = make_app_context().value();
  const std::vector<std::string> args{"kestravo", "Kestravo://open/x"};
  const std::pair<const char*, Json> cases[] = {
      {R"({"desktop": [{"schemes": ["other"]}, {"schemes": ["x", "kestravo"]}]})",
       Json::array({"kestravo://open/x"})},
      {R"({"desktop": [{"schemes": ["Kestravo"]}]})", nullptr},
      {R"({"desktop": {"schemes": ["kestravo "]}})", nullptr},
  };
  for (const auto& [settings, expected] : cases) {
    deeplink::DeepLinkService service;
    ServiceContext context{app, args, [](std::string_view, const Json&) {}};
    ASSERT_TRUE(service.initialize(Json::parse(settings), context)) << settings;
    EXPECT_EQ(service.current(), expected) << settings;
  }
}

TEST(DeepLinkStartup, NoSettingsSkipsDelivery) {
  const AppContext app = make_app_context().value();
  std::vector<std::string> args{"kestravo", "kestravo://open"};
  deeplink::DeepLinkService service;
  ServiceContext context{app, args, [](std::string_view, const Json&) {}};
  // Null settings are a valid start-up state: initialisation succeeds, and an argument that would
  // match the usual scheme is not delivered.
  ASSERT_TRUE(service.initialize(nullptr, context));
  EXPECT_TRUE(service.current().is_null());
}

}  // namespace
}  // namespace kv
