// Desktop notifications in the real engine: the page's Notification interface, and what reaches a
// real notification server (a recording one on a session bus of its own) over D-Bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/harness.h"
#include "platform/gtk/gtk_extras.h"
#include "support/stderr_log.h"

namespace kv::e2e {
namespace {

using kv::testing::StderrLog;

// The recording server of notification_server.py on a bus that only it and the shell under test
// use; the test process's own environment is left as it is.
class NotificationServer {
 public:
  NotificationServer()
      : process_({"dbus-run-session", "--", "/usr/bin/python3", KV_E2E_DIR "/notification_server.py"}) {
    address_ = process_.read_line(20s).value_or("");
    if (address_.empty()) ADD_FAILURE() << "the notification server did not start";
  }
  const std::string& address() const { return address_; }

  // The notifications received so far, in order.
  const std::vector<Value>& received() {
    while (auto line = process_.poll_line()) received_.push_back(parse_json(*line));
    return received_;
  }

 private:
  PipedProcess process_;
  std::string address_;
  std::vector<Value> received_;
};

const std::string kBlankPage = "<!doctype html><html><head><title>Local</title></head><body></body></html>";

SessionOptions local_page_options(const TempDir& root, const std::string& bus_address) {
  auto options = session_options(root.path(), "app://localhost/index.html");
  options.on_built = [bus_address](Shell& shell) {
    serve_local({{"/index.html", kBlankPage}})(shell);
    platform::gtk::use_notification_bus(shell.platform(), bus_address);
  };
  return options;
}

TEST(Notifications, LocalPageReachesTheServer) {
  TempDir root;
  NotificationServer server;
  const int code = Session::run(local_page_options(root, server.address()), [&](Session& s) {
    // The page's view of the interface before anything was asked.
    EXPECT_EQ(eval_json(s, R"(
        let thrown = null;
        try { Notification.permission = 'granted'; } catch (e) { thrown = e.message; }
        return [Notification.permission, Object.keys(Notification).includes('permission'), thrown];)"),
              Value::parse(R"(["denied", true, "Readonly property"])"));
    EXPECT_EQ(eval_json(s, "return [await Notification.requestPermission(), Notification.permission]"),
              Value::parse(R"(["granted", "granted"])"));

    EXPECT_EQ(eval_json(s, R"(
        const options = { body: 'x < y', sound: 'Mail' };
        new Notification('A & B', options);
        new Notification('Quiet');
        return [options.title, Object.isFrozen(options)];)"),
              Value::parse(R"(["A & B", true])"));
    ASSERT_TRUE(s.wait_until([&] { return server.received().size() >= 2; }, 10s))
        << "nothing reached the server";
    // Each notification is a command of its own, run by any worker; they may arrive in either order.
    std::map<std::string, Value> by_summary;
    for (const auto& n : server.received()) by_summary[n["summary"].get<std::string>()] = n;
    EXPECT_EQ(by_summary["A & B"], Value::parse(R"({
        "app_name": "Kestravo", "replaces_id": 0, "app_icon": "", "summary": "A & B", "body": "x &lt; y",
        "actions": [], "hints": {"desktop-entry": "kestravo", "sound-name": "message-new-instant"},
        "expire_timeout": -1})"));
    EXPECT_EQ(by_summary["Quiet"]["hints"],
              Value::parse(R"({"desktop-entry": "kestravo", "suppress-sound": true})"));

    // Wrong option types and unhandled commands fail in the page, and show nothing.
    EXPECT_EQ(eval_json(s, R"(
        const b = __KESTRAVO_INTERNALS__;
        const answer = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
        return [await answer(b.invoke('plugin:notification|notify', { options: { title: 7 } })),
                await answer(b.invoke('plugin:notification|show')),
                await answer(b.invoke('plugin:notification|notify', { options: { title: 'Last' } }))];)"),
              Value::parse(R"([
        ["error", "invalid args `options` for command `notify`: invalid type: integer `7`, expected a string"],
        ["error", "Command show not found"],
        ["ok", null]])"));
    ASSERT_TRUE(s.wait_until([&] { return server.received().size() >= 3; }, 10s));
    EXPECT_EQ(server.received()[2]["summary"], "Last");
  });
  EXPECT_EQ(code, 0);
}

TEST(Notifications, HostedPageIsRefusedAndShowsNothing) {
  TempDir root;
  NotificationServer server;
  HttpServer web(kPages);
  auto options = session_options(root.path(), web.url("/index.html"));
  options.on_built = [&](Shell& shell) {
    platform::gtk::use_notification_bus(shell.platform(), server.address());
  };
  const int code = Session::run(options, [&](Session& s) {
    EXPECT_EQ(eval_json(s, R"(
        window.refused = [];
        window.addEventListener('unhandledrejection', (e) => { e.preventDefault(); refused.push(e.reason); });
        new Notification('Hosted', { body: 'b' });
        const refusal = await Notification.requestPermission().then(() => 'granted', (e) => e);
        const direct = await __KESTRAVO_INTERNALS__.invoke('plugin:notification|notify', { options: {} })
            .then(() => 'shown', (e) => e);
        return [Notification.permission, refusal, direct];)"),
              Value::parse(R"(["denied", "Command plugin:notification|request_permission not allowed by ACL",
                               "Command plugin:notification|notify not allowed by ACL"])"));
    // The constructor's own call is refused too; it could not have reached the server.
    const Value notify_refused = "Command plugin:notification|notify not allowed by ACL";
    EXPECT_TRUE(s.wait_until([&] {
      const Value refused = eval_json(s, "return refused");
      return std::find(refused.begin(), refused.end(), notify_refused) != refused.end();
    })) << eval_json(s, "return refused");
    EXPECT_TRUE(server.received().empty()) << server.received().front().dump();
  });
  EXPECT_EQ(code, 0);
}

// Without a bus to reach, notifications fail out of sight (a debug record) and nothing hangs.
TEST(Notifications, NoBusNeitherHangsNorFailsThePage) {
  // Read once, at the first record: set before anything of the program runs.
  ::setenv("KESTRAVO_LOG", "debug", 1);
  TempDir root;
  const std::string no_bus = "unix:path=" + (root / "no-bus").string();
  StderrLog log;
  const int code = Session::run(local_page_options(root, no_bus), [&](Session& s) {
    EXPECT_EQ(s.eval(R"(
        const b = __KESTRAVO_INTERNALS__;
        const first = await b.invoke('plugin:notification|notify', { options: { title: 'one' } });
        const second = await b.invoke('plugin:notification|notify', { options: { title: 'two' } });
        return [first, second];)"),
              "[null,null]");
    // The failures come back from the bus later; once they have, the page is as it was.
    EXPECT_TRUE(
        s.wait_until([&] { return log.count("[kestravo debug] a desktop notification was not shown") > 0; }));
    EXPECT_EQ(s.eval("return Notification.permission"), "\"denied\"");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
