// The notification service's commands on the platform double: options checked whole, the title's
// fallback, what is handed to the desktop, and failures that reach only the log.
#include "notification/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/builder.h"
#include "double/fake_platform.h"
#include "notification/toast.h"
#include "shell/shell.h"
#include "support/system.h"

#ifdef _WIN32
#include "platform/windows/system.h"
#endif

namespace kv::notification {
namespace {

using testing::FakePlatform;

// Keeps the handler's return value apart from the response it sends, so a test can tell a declined
// command (handled false, no response) from one that was accepted and answered with an error.
struct Answer {
  bool handled = false;
  std::optional<InvokeResponse> response;
};

class NotificationServiceTest : public ::testing::Test {
 protected:
  // Builds a complete shell on the fake with this service registered, so each test goes through
  // the real Builder. Passing std::nullopt stands for an app configured without a product name. A
  // test may call it again: the new shell replaces the old one, while the fake keeps the
  // notifications it has already recorded.
  void start(std::optional<std::string> product_name = "Kestravo") {
    AppContext context = make_app_context().value();
    context.config.product_name = std::move(product_name);
    Builder builder;
    builder.service(std::make_unique<NotificationService>());
    auto built = builder.build(fake, std::move(context), {"kestravo"});
    ASSERT_TRUE(built) << built.error();
    shell = std::move(*built);
  }

  // Looks up the handler by the plugin name and calls it directly, so a declined command comes
  // back as handled == false and is not turned into an error message by the bridge. Without a
  // payload the command gets an empty JSON object.
  Answer invoke(const std::string& command, const Json& payload = Json::object()) {
    CommandRequest request;
    request.key = "plugin:notification|" + command;
    request.command = command;
    request.payload = payload;
    request.shell = shell.get();
    Answer answer;
    // The callback writes into the local answer by reference, so it has to run before this
    // function returns.
    answer.handled = shell->find_handler("notification")->invoke(request, [&answer](InvokeResponse r) {
      answer.response = std::move(r);
    });
    // Runs the work queued on the fake before the answer is read, so effects and responses that
    // were posted and not run inline are visible to the caller.
    fake.run_posted();
    return answer;
  }

  // Declared before shell because members are destroyed in reverse order: the shell was built on
  // this platform and must go first.
  FakePlatform fake;
  std::unique_ptr<Shell> shell;
};

TEST_F(NotificationServiceTest, NotifyHandsTheDesktopItsFormAndAnswersNull) {
  start();
  const auto folder = testing::make_temp_dir("kv-icon-");
  const auto icon = folder / "a.png";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the command looks at the icon path.
  std::ofstream(icon) << "png";
  // Sets id, extra and attachments next to the fields that reach the desktop, so well-formed
  // values in them must pass the check and not stop the notification.
  const auto answer =
      invoke("notify", {{"options",
                         {{"title", "A & B"},
                          {"body", "x < y"},
                          {"sound", "Mail"},
                          {"icon", icon.string()},
                          {"id", 7},
                          {"extra", {{"k", 1}}},
                          {"attachments", Json::array({{{"id", "a"}, {"url", "file:///a"}}})}}}});
  // The response is optional, so it has to be asserted before the lines below dereference it.
  ASSERT_TRUE(answer.handled && answer.response);
  EXPECT_EQ(answer.response->kind, InvokeResponse::Kind::Json);
  EXPECT_EQ(answer.response->json, "null");
  ASSERT_EQ(fake.notifications.size(), 1u);
  const auto& n = fake.notifications[0];
  EXPECT_EQ(n.app_name, "Kestravo");
  EXPECT_EQ(n.desktop_entry, "kestravo");
  EXPECT_EQ(n.title, "A & B");
  // The body is handed over as markup and so has its "<" escaped, while the title above is plain
  // text and keeps its "&" as written.
  EXPECT_EQ(n.body_markup, "x &lt; y");
  // Windows paths are not absolute in the server's sense.
  EXPECT_EQ(n.icon, testing::kWindows ? std::nullopt : std::optional(icon));
  EXPECT_EQ(n.sound_name, "message-new-instant");
  EXPECT_FALSE(n.silent);
  std::filesystem::remove_all(folder);
}

TEST_F(NotificationServiceTest, TitleFallsBackToTheProductNameThenToNothing) {
  start();
  invoke("notify", {{"options", {{"body", "b"}, {"icon", "relative.png"}}}});
  // Restarts without a product name. The fake is shared by both shells, so notification 0 below
  // comes from the first start and notification 1 from this one.
  start(std::nullopt);
  // An explicit null title is accepted and counts as absent, unlike the number 5, which is
  // rejected as a wrong type in ArgumentErrorsShowNothing.
  invoke("notify", {{"options", {{"body", "b"}, {"title", nullptr}}}});
  ASSERT_EQ(fake.notifications.size(), 2u);
  EXPECT_EQ(fake.notifications[0].title, "Kestravo");
  EXPECT_EQ(fake.notifications[0].icon, std::nullopt);  // not a path the server could find
  EXPECT_TRUE(fake.notifications[0].silent);            // no sound asked for
  EXPECT_EQ(fake.notifications[1].title, "");
  EXPECT_EQ(fake.notifications[1].app_name, "");
}

TEST_F(NotificationServiceTest, ArgumentErrorsShowNothing) {
  start();
  const std::string prefix = "invalid args `options` for command `notify`: ";
  // Each row pairs a whole payload with the reason expected after the prefix. Types are not
  // converted: the string "7" is no id. An integer outside the i32 range is reported as an invalid
  // value, not an invalid type: 3000000000 is above 2147483647. List elements are checked too, so
  // the 1 after "a" in inboxLines fails the command.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "command notify missing required key options"},
      {{{"options", "text"}}, "invalid type: string \"text\", expected struct NotificationOptions"},
      {{{"options", {{"title", 5}}}}, "invalid type: integer `5`, expected a string"},
      {{{"options", {{"body", true}}}}, "invalid type: boolean `true`, expected a string"},
      {{{"options", {{"sound", Json::array()}}}}, "invalid type: sequence, expected a string"},
      {{{"options", {{"id", "7"}}}}, "invalid type: string \"7\", expected i32"},
      {{{"options", {{"id", 3000000000u}}}}, "invalid value: integer `3000000000`, expected i32"},
      {{{"options", {{"silent", "yes"}}}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"options", {{"inboxLines", Json::array({"a", 1})}}}},
       "invalid type: integer `1`, expected a string"},
      {{{"options", {{"attachments", Json::array({{{"id", "a"}}})}}}}, "missing field `url`"},
      {{{"options", {{"schedule", 5}}}}, "invalid type: integer `5`, expected enum Schedule"},
      {{{"options", {{"extra", Json::array()}}}}, "invalid type: sequence, expected a map"},
  };
  for (const auto& [payload, reason] : cases) {
    const auto answer = invoke("notify", payload);
    ASSERT_TRUE(answer.handled && answer.response) << payload.dump();
    EXPECT_EQ(answer.response->kind, InvokeResponse::Kind::Error) << payload.dump();
    // The error travels as a JSON string, so the expected text is dumped through Json as well.
    // That adds the outer quotes and escapes the inner ones, as in string \"text\".
    EXPECT_EQ(answer.response->json, Json(prefix + reason).dump()) << payload.dump();
  }
  // Checked once after the loop: a single notification from any of the rows would show here.
  EXPECT_TRUE(fake.notifications.empty());
}

TEST_F(NotificationServiceTest, PermissionIsAlwaysGrantedAndOtherCommandsAreNotHandled) {
  start();
  // Responses are serialized JSON: this one is the bare literal true, while the next is a string
  // and therefore includes its quotes.
  EXPECT_EQ(invoke("is_permission_granted").response->json, "true");
  EXPECT_EQ(invoke("request_permission").response->json, "\"granted\"");
  // Declining means both returning false and leaving the callback uncalled. A response sent
  // alongside false would give the caller two answers.
  for (const char* command : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                              "get_active", "get_pending", "list_channels", "permission_state",
                              "register_action_types", "register_listener", "remove_active", "show"}) {
    const auto answer = invoke(command);
    EXPECT_FALSE(answer.handled) << command;  // the bridge answers "Command {command} not found"
    EXPECT_FALSE(answer.response) << command;
  }
}

TEST_F(NotificationServiceTest, ServerFailuresEndSilently) {
  // A debug record at most (off unless KESTRAVO_LOG asks for it); nothing on the error stream.
  start();
  // The fake still records a notification when it is set to fail, which is why two entries are
  // expected at the end.
  fake.notification_result = fail("The name org.freedesktop.Notifications was not provided");
  std::ostringstream log;
  // Redirects std::cerr into a string for the two calls. The saved buffer must be put back before
  // log is destroyed, or std::cerr would be left pointing at freed memory.
  auto* saved = std::cerr.rdbuf(log.rdbuf());
  const auto first = invoke("notify", {{"options", {{"title", "a"}}}});
  fake.notification_result = fail("Connection refused");
  invoke("notify", {{"options", {{"title", "c"}}}});
  std::cerr.rdbuf(saved);
  // The page gets the same null as on success, so a script cannot learn from the response that the
  // desktop refused the notification.
  EXPECT_EQ(first.response->json, "null");
  EXPECT_EQ(fake.notifications.size(), 2u);
  EXPECT_EQ(log.str(), "");
}

TEST(ToastForm, TitleFallbackSoundTemplateAndTheIdByTheProgramsFolder) {
  const std::string id = "com.kestravo.desktop";
  const std::string fallback(kFallbackAppUserModelId);
  const auto line = [](const std::string& xml, int number) {
    std::istringstream in(xml);
    std::string text;
    for (int i = 0; i < number; ++i) std::getline(in, text);
    return text;
  };
  const std::string texts = std::string(24, ' ');
  struct Case {
    NotificationOptions options;
    std::optional<std::string> product;
    std::string folder;
    unsigned os_major;
    std::string line3, line5, line9, app_id;
  };
  const std::vector<Case> cases = {
      {{"A & B", "x < y", std::nullopt, std::nullopt},
       "Kestravo",
       "C:\\Program Files\\Kestravo",
       10,
       "<binding template=\"ToastGeneric\">",
       "<text id=\"1\">A &amp; B</text><text id=\"2\"></text><text id=\"3\">x &lt; y</text>",
       "<audio silent=\"true\" />",
       id},
      {{std::nullopt, "b", "Mail", "C:\\i.png"},
       "Kestravo",
       "C:\\src\\kestravo\\build",
       6,
       "<binding template=\"ToastText04\">",
       "<text id=\"1\">Kestravo</text><text id=\"2\"></text><text id=\"3\">b</text>",
       "<audio src=\"ms-winsoundevent:Notification.Mail\" />",
       fallback},
      {{std::nullopt, std::nullopt, "Default", std::nullopt},
       std::nullopt,
       "D:\\build-win\\Release",
       10,
       "<binding template=\"ToastGeneric\">",
       "<text id=\"1\"></text><text id=\"2\"></text><text id=\"3\"></text>",
       "",
       fallback},
  };
  for (const Case& c : cases) {
    const auto form = toast_form(c.options, c.product, id, c.folder, c.os_major);
    EXPECT_EQ(line(form.xml, 3), std::string(20, ' ') + c.line3) << c.folder;
    EXPECT_EQ(line(form.xml, 5), texts + c.line5) << c.folder;
    EXPECT_EQ(line(form.xml, 9), std::string(16, ' ') + c.line9) << c.folder;
    EXPECT_EQ(form.app_user_model_id, c.app_id) << c.folder;
  }
}

// Windows builds hand the backend the toast form as well; the test program does not lie in a
// build tree's output folder (it is in its tests folder), so the configured identifier applies.
TEST_F(NotificationServiceTest, NotifyCarriesTheToastFormOnWindows) {
  start();
  invoke("notify", {{"options", {{"title", "T"}, {"body", "B"}}}});
  ASSERT_EQ(fake.notifications.size(), 1u);
  const auto& n = fake.notifications[0];
  // On other platforms both toast fields stay empty and the test ends here. The preprocessor guard
  // below is still needed, because the version function is declared in a header included for
  // Windows builds alone.
  if (!testing::kWindows) {
    EXPECT_EQ(n.toast_xml, "");
    EXPECT_EQ(n.app_user_model_id, "");
    return;
  }
#ifdef _WIN32
  // Wine 8 reports Windows 7 (major version 6) unless told otherwise: ToastText04 there.
  EXPECT_EQ(n.toast_xml,
            build_toast_xml({"T", "B", std::nullopt}, platform::windows_desktop::os_major_version()));
#endif
  EXPECT_EQ(n.app_user_model_id, "com.kestravo.desktop");
}

// There is no platform branch here: the script has to declare the flag true on every build, not
// just on Windows.
TEST(NotificationPageScript, KeepsTheWindowsFlagTrue) {
  const auto script = NotificationService().page_script();
  // The script is optional, so it must be present before the searches dereference it. In those,
  // npos means the text does not occur.
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("const windows = true;"), std::string::npos);
  EXPECT_EQ(script->find("@@"), std::string::npos);
  EXPECT_EQ(script->find("@k"), std::string::npos);
}

}  // namespace
}  // namespace kv::notification
