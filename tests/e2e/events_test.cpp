// Events in the real engine: page listeners registered through the event module, window events
// with their payloads, the close hold, file drops and the hosted page's refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "e2e/drag_source.h"
#include "e2e/harness.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

using Value = nlohmann::json;

// A local page whose listenTo(event, target) registers a listener that collects into `heard`.
constexpr const char* kListeningPage = R"(<!doctype html><html><head><title>Local</title><script>
window.heard = [];
window.listenTo = (event, target = { kind: 'Window', label: 'main' }) => {
  const bridge = __KESTRAVO_INTERNALS__;
  const handler = bridge.transformCallback((e) => heard.push(e));
  return bridge.invoke('plugin:event|listen', { event, target, handler });
};
window.heardOf = (event) => heard.filter((e) => e.event === event);
</script></head><body style="margin:0;height:100vh"></body></html>)";

SessionOptions listening_page_options(const TempDir& root) {
  auto options = session_options(root.path(), "app://localhost/index.html");
  options.on_built = [](Shell& shell) { serve_local_pages(shell, {{"/index.html", kListeningPage}}); };
  return options;
}

// Waits until the page heard `count` events of this name; returns them.
Value wait_heard(Session& s, const std::string& event, std::size_t count = 1) {
  const std::string query = "return heardOf('" + event + "')";
  Value heard;
  s.wait_until([&] {
    heard = eval_json(s, query);
    return heard.size() >= count;
  });
  EXPECT_GE(heard.size(), count) << event;
  return heard;
}

TEST(Events, LocalPageHoldsTheCloseAndHearsWindowAndPageEvents) {
  TempDir root;
  const int code = Session::run(listening_page_options(root), [&](Session& s) {
    const auto xid = s.x11_window();
    const Value ids = eval_json(s, R"(return [
        await listenTo('kestravo://close-requested'),
        await listenTo('kestravo://theme-changed', { kind: 'AnyLabel', label: 'main' }),
        await listenTo('kestravo://resize'),
        await listenTo('saved', { kind: 'Any' })];)");
    ASSERT_EQ(ids, Value::parse("[0,1,2,3]"));

    // The close is held: the window stays and the page hears the request with null.
    x11::request_close(xid);
    EXPECT_EQ(wait_heard(s, "kestravo://close-requested")[0],
              (Value{{"event", "kestravo://close-requested"}, {"payload", nullptr}, {"id", 0}}));
    // Whatever the request set going in the shell has run once the loop has nothing of ours left.
    ASSERT_TRUE(s.round_trip());
    ASSERT_TRUE(s.window().has_value()) << "a held close destroyed the window";

    set_prefer_dark_theme(true);
    EXPECT_EQ(wait_heard(s, "kestravo://theme-changed")[0]["payload"], "dark");
    set_prefer_dark_theme(false);
    EXPECT_EQ(wait_heard(s, "kestravo://theme-changed", 2)[1]["payload"], "light");

    x11::request_resize(xid, 1000, 700);
    s.wait_until(
        [&] { return eval_json(s, "return heardOf('kestravo://resize').at(-1)?.payload?.width") == 1000; });
    EXPECT_EQ(
        eval_json(s, "return heardOf('kestravo://resize').at(-1)"),
        (Value{{"event", "kestravo://resize"}, {"payload", {{"width", 1000}, {"height", 700}}}, {"id", 2}}));

    // A page's own emission reaches its listener, payload and all.
    EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:event|emit', "
                     "{ event: 'saved', payload: { n: 1 } })"),
              "null");
    EXPECT_EQ(wait_heard(s, "saved")[0], (Value{{"event", "saved"}, {"payload", {{"n", 1}}}, {"id", 3}}));

    // Removed on both sides, the listener no longer holds the close: the window goes, exit 0.
    s.eval(R"(await __KESTRAVO_INTERNALS__.invoke('plugin:event|unlisten',
                  { event: 'kestravo://close-requested', eventId: 0 });
              __KESTRAVO_EVENT_PLUGIN_INTERNALS__.unregisterListener('kestravo://close-requested', 0);)");
    x11::request_close(xid);
    EXPECT_TRUE(s.wait_until([&] { return !s.window().has_value(); })) << "the close was still held";
  });
  EXPECT_EQ(code, 0);
}

// A stand-in for the desktop's settings portal on a session bus of its own (settings_portal.py).
class SettingsPortal {
 public:
  explicit SettingsPortal(const std::string& scheme, bool read_one = true)
      : process_({"dbus-run-session", "--", "/usr/bin/python3", KV_E2E_DIR "/settings_portal.py", scheme,
                  read_one ? "" : "read-only"}) {
    address_ = process_.read_line(20s).value_or("");
    if (address_.empty()) ADD_FAILURE() << "the settings portal did not start";
  }
  const std::string& address() const { return address_; }
  // The desktop switches its colour scheme: 0 no preference, 1 dark, 2 light.
  void set_scheme(int scheme) {
    ASSERT_TRUE(process_.write_line(std::to_string(scheme)));
    EXPECT_EQ(process_.read_line(10s), "changed");
  }

 private:
  PipedProcess process_;
  std::string address_;
};

std::string page_theme(Session& s) {
  return s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:window|theme')");
}

// The desktop's dark mode as GNOME and KDE keep it: the portal's colour scheme decides while it
// states one, GTK's settings when it states none; each switch reaches the page as theme-changed.
TEST(Events, ThemeFollowsTheSettingsPortal) {
  TempDir root;
  SettingsPortal portal("1");
  auto options = listening_page_options(root);
  options.on_built = [built = options.on_built, address = portal.address()](Shell& shell) {
    built(shell);
    platform::gtk::use_settings_portal_bus(shell.platform(), address);
  };
  const int code = Session::run(options, [&](Session& s) {
    EXPECT_TRUE(s.wait_until([&] { return page_theme(s) == "\"dark\""; }))
        << "the portal's dark was not read";
    ASSERT_EQ(eval_json(s, "return await listenTo('kestravo://theme-changed')"), 0);

    portal.set_scheme(2);
    EXPECT_EQ(wait_heard(s, "kestravo://theme-changed")[0]["payload"], "light");
    EXPECT_EQ(page_theme(s), "\"light\"");
    // While the portal states a scheme, GTK's own preference does not count.
    set_prefer_dark_theme(true);
    ASSERT_TRUE(s.round_trip());
    EXPECT_EQ(page_theme(s), "\"light\"");
    // No preference: GTK's settings decide again.
    portal.set_scheme(0);
    EXPECT_EQ(wait_heard(s, "kestravo://theme-changed", 2)[1]["payload"], "dark");
    set_prefer_dark_theme(false);
    EXPECT_EQ(wait_heard(s, "kestravo://theme-changed", 3)[2]["payload"], "light");
  });
  EXPECT_EQ(code, 0);

  // A portal older than ReadOne is read with Read.
  SettingsPortal old_portal("1", false);
  options.on_built = [built = listening_page_options(root).on_built,
                      address = old_portal.address()](Shell& shell) {
    built(shell);
    platform::gtk::use_settings_portal_bus(shell.platform(), address);
  };
  EXPECT_EQ(Session::run(options,
                         [&](Session& s) {
                           EXPECT_TRUE(s.wait_until([&] { return page_theme(s) == "\"dark\""; }))
                               << "the old portal's dark was not read";
                         }),
            0);
}

TEST(Events, HostedPageCannotListenAndClosingItExits) {
  TempDir root;
  HttpServer server(KV_E2E_DIR "/pages");
  const int code = Session::run(session_options(root.path(), server.url("/index.html")), [&](Session& s) {
    EXPECT_EQ(s.eval(R"(const bridge = __KESTRAVO_INTERNALS__;
        const handler = bridge.transformCallback(() => {});
        const target = { kind: 'Window', label: 'main' };
        return await bridge.invoke('plugin:event|listen', { event: 'kestravo://close-requested', target, handler })
            .then(() => 'allowed', (e) => e);)"),
              "\"Command plugin:event|listen not allowed by ACL\"");
    x11::request_close(s.x11_window());
    EXPECT_TRUE(s.wait_until([&] { return !s.window().has_value(); })) << "the hosted page held the close";
  });
  EXPECT_EQ(code, 0);
}

TEST(Events, DraggedFilesReachThePageListeners) {
  TempDir root;
  std::ofstream(root / "one.txt") << "1";
  std::ofstream(root / "two words.txt") << "2";
  const std::vector<std::string> paths = {(root / "one.txt").string(), (root / "two words.txt").string()};
  const int code = Session::run(listening_page_options(root), [&](Session& s) {
    s.eval(R"(for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
                await listenTo('kestravo://' + name);)");
    const auto client = x11::client_geometry(s.x11_window());
    DragSource files{file_uris(paths)};
    GtkWidget* source = make_drag_source(s, files);
    drag_to(s, files, client.x + 400, client.y + 300);
    gtk_widget_destroy(source);

    const Value drop = wait_heard(s, "kestravo://drag-drop")[0]["payload"];
    EXPECT_EQ(drop, (Value{{"paths", paths}, {"position", {{"x", 400}, {"y", 300}}}}));
    const Value enter = wait_heard(s, "kestravo://drag-enter")[0]["payload"];
    EXPECT_EQ(enter["paths"], Value(paths));
    const Value over = wait_heard(s, "kestravo://drag-over");
    for (const auto& e : over) {
      EXPECT_FALSE(e["payload"].contains("paths")) << e.dump();
      EXPECT_TRUE(e["payload"]["position"]["x"].is_number()) << e.dump();
    }
    EXPECT_EQ(eval_json(s, "return heard.map((e) => e.event).filter((e, i, all) => all[i - 1] !== e)"),
              Value::parse(R"(["kestravo://drag-enter","kestravo://drag-over","kestravo://drag-drop"])"));
  });
  EXPECT_EQ(code, 0);
}

// With GDK_SCALE=2 a physical pixel is half a logical one: resize reports device pixels. The scale
// is fixed when GTK starts, so the test runs itself again in a process of its own.
TEST(Events, ResizeIsReportedInPhysicalPixelsAtScaleTwo) {
  if (!runs_at_scale_two()) return;
  TempDir root;
  auto options = listening_page_options(root);
  options.adjust_context = [](AppContext& context) {
    auto& entry = context.config.windows.at(0);
    entry.width = 400;
    entry.height = 300;
    entry.min_width = 200;
    entry.min_height = 150;
  };
  const int code = Session::run(options, [&](Session& s) {
    ASSERT_EQ(s.platform().scale_factor(*s.window()), 2.0);
    s.eval("await listenTo('kestravo://resize')");
    x11::request_resize(s.x11_window(), 1000, 700);  // device pixels
    s.wait_until(
        [&] { return eval_json(s, "return heardOf('kestravo://resize').at(-1)?.payload?.width") == 1000; });
    EXPECT_EQ(eval_json(s, "return heardOf('kestravo://resize').at(-1).payload"),
              (Value{{"width", 1000}, {"height", 700}}));
    // The page lays out in logical pixels, half as many.
    EXPECT_TRUE(
        s.wait_until([&] { return s.eval("return innerWidth + 'x' + innerHeight") == "\"500x350\""; }, 5s));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
