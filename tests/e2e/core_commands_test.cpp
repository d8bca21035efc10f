// The core command surface from a local page in "main", in the real engine: window and webview
// facts in physical pixels, monitors, resources, path style, the commands that are not part of
// this program, and drag regions driven with the real pointer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><title>Local</title><script>
window.call = (cmd, args) => __KESTRAVO_INTERNALS__.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: e }));
</script></head><body style="margin:0;height:100vh">
<div id="bar" data-kestravo-drag-region style="height:40px;background:#345"></div>
<div id="off" data-kestravo-drag-region="false" style="height:40px"></div>
</body></html>)";

SessionOptions local_page(const TempDir& root) {
  auto options = session_options(root.path(), "app://localhost/index.html");
  options.on_built = serve_local({{"/index.html", kPage}});
  return options;
}

Value call(Session& s, const std::string& command, const std::string& args = "{}") {
  return eval_json(s, "return await call('" + command + "', " + args + ")");
}

TEST(CoreCommands, LocalPageInMainUsesTheSurface) {
  TempDir root;
  const int code = Session::run(local_page(root), [&](Session& s) {
    EXPECT_EQ(call(s, "plugin:window|get_all_windows"), (Value{{"ok", {"main"}}}));
    EXPECT_EQ(call(s, "plugin:window|monitor_from_point", "{x: -10000, y: -10000}"),
              (Value{{"ok", nullptr}}));
    const Value monitors = call(s, "plugin:window|available_monitors")["ok"];
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(call(s, "plugin:window|monitor_from_point", "{x: 5, y: 5}")["ok"], monitors[0]);
    EXPECT_EQ(call(s, "plugin:window|primary_monitor")["ok"], monitors[0]);
    EXPECT_TRUE(monitors[0]["workArea"]["size"]["width"].is_number_unsigned()) << monitors;

    const Value size = call(s, "plugin:window|inner_size")["ok"];
    const Value css = eval_json(s, "return [innerWidth, innerHeight]");
    EXPECT_EQ(size, (Value{{"width", css[0]}, {"height", css[1]}}));
    // The webview fills the client area when there is no menu bar.
    EXPECT_EQ(call(s, "plugin:webview|webview_size")["ok"], size);
    EXPECT_EQ(call(s, "plugin:webview|webview_position")["ok"], (Value{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(call(s, "plugin:webview|get_all_webviews")["ok"],
              Value::parse(R"([{"window_label":"main","label":"main"}])"));
    const auto client = x11::client_geometry(s.x11_window());
    EXPECT_EQ(call(s, "plugin:window|inner_position")["ok"], (Value{{"x", client.x}, {"y", client.y}}));
    EXPECT_EQ(call(s, "plugin:window|title")["ok"], x11::property_string(s.x11_window(), "_NET_WM_NAME"));
    for (const char* flag : {"is_visible", "is_enabled", "is_decorated", "is_resizable", "is_closable"})
      EXPECT_EQ(call(s, std::string("plugin:window|") + flag), (Value{{"ok", true}})) << flag;
    for (const char* flag : {"is_fullscreen", "is_minimized", "is_maximized"})
      EXPECT_EQ(call(s, std::string("plugin:window|") + flag), (Value{{"ok", false}})) << flag;
    EXPECT_EQ(call(s, "plugin:window|scale_factor"), (Value{{"ok", 1.0}}));
    EXPECT_EQ(call(s, "plugin:window|inner_size", "{label: 'other'}"), (Value{{"err", "window not found"}}));

    // Resources: the second close of an id fails.
    const Value rid = call(s, "plugin:image|new", "{rgba: [1, 2, 3, 4], width: 1, height: 1}")["ok"];
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    EXPECT_EQ(call(s, "plugin:image|rgba", "{rid: " + rid.dump() + "}"), (Value{{"ok", {1, 2, 3, 4}}}));
    EXPECT_EQ(call(s, "plugin:resources|close", "{rid: " + rid.dump() + "}"), (Value{{"ok", nullptr}}));
    EXPECT_EQ(call(s, "plugin:resources|close", "{rid: " + rid.dump() + "}"),
              (Value{{"err", "The resource id " + rid.dump() + " is invalid."}}));

    // Granted by the access table, yet not part of this program.
    for (const char* key :
         {"plugin:tray|new", "plugin:app|register_listener", "plugin:webview|internal_toggle_devtools"})
      EXPECT_EQ(call(s, key)["err"],
                "Command " + std::string(key).substr(std::string(key).find('|') + 1) + " not found");

    EXPECT_EQ(eval_json(s, "return __KESTRAVO_INTERNALS__.plugins.path"),
              (Value{{"sep", "/"}, {"delimiter", ":"}}));
    EXPECT_EQ(call(s, "plugin:path|basename", "{path: 'dir/file.txt', ext: '.txt'}"),
              (Value{{"ok", "file"}}));
    // The resource directory is the running program's (this test binary's) folder.
    const auto program_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(call(s, "plugin:path|resolve_directory", "{directory: 11, path: '../a'}"),
              (Value{{"ok", (program_dir / "_up_" / "a").string()}}));
  });
  EXPECT_EQ(code, 0);
}

// At scale 2 a page pixel is two device pixels; the scale is fixed when GTK starts, so the test
// runs itself again in a process of its own.
TEST(CoreCommands, InnerSizeIsInDevicePixelsAtScaleTwo) {
  if (!runs_at_scale_two()) return;
  TempDir root;
  const int code = Session::run(local_page(root), [&](Session& s) {
    const Value css = eval_json(s, "return [innerWidth, innerHeight]");
    EXPECT_EQ(call(s, "plugin:window|inner_size")["ok"],
              (Value{{"width", 2 * css[0].get<int>()}, {"height", 2 * css[1].get<int>()}}));
    EXPECT_EQ(call(s, "plugin:window|scale_factor"), (Value{{"ok", 2.0}}));
    EXPECT_EQ(call(s, "plugin:webview|webview_size")["ok"], call(s, "plugin:window|inner_size")["ok"]);
  });
  EXPECT_EQ(code, 0);
}

// The middle of element `id` on the screen.
std::pair<int, int> middle_of(Session& s, const std::string& id) {
  const Value box =
      eval_json(s, "const r = document.getElementById('" + id +
                       "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  const auto client = x11::client_geometry(s.x11_window());
  return {client.x + static_cast<int>(box[0].get<double>()),
          client.y + static_cast<int>(box[1].get<double>())};
}

void xdotool(Session& s, const std::vector<std::string>& args) {
  EXPECT_EQ(wait_exit(s, spawn("xdotool", args), 10s), std::optional<int>(0)) << "xdotool";
}

// Clicks `count` times with the real pointer at the middle of element `id`.
void click(Session& s, const std::string& id, int count) {
  const auto [x, y] = middle_of(s, id);
  xdotool(s, {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "--repeat",
              std::to_string(count), "--delay", "60", "1"});
}

// Presses on the middle of element `id`, moves the pointer well past any drag threshold while
// the button is down, and releases there: what a window move would follow.
void press_move_release(Session& s, const std::string& id) {
  const auto [x, y] = middle_of(s, id);
  xdotool(s, {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "mousedown", "1"});
  xdotool(s,
          {"mousemove_relative", "--", "20", "15", "sleep", "0.1", "mousemove_relative", "--", "40", "30"});
  xdotool(s, {"sleep", "0.2", "mouseup", "1"});
}

bool maximized(Session& s) {
  return s.platform().window_state(*s.window()).value().maximized;
}

// Waits until the page has seen `count` presses in all, then for an event that comes after
// whatever those presses led to: the page's calls settle, and then a resize asked for now reaches
// the window. The window manager takes pointer events and requests in the order they reach the
// display, and the shell's requests reach it before this one.
void wait_for_presses_to_settle(Session& s, int count) {
  ASSERT_TRUE(s.wait_until([&] { return s.eval("return downs") == std::to_string(count); }))
      << s.eval("return downs");
  ASSERT_TRUE(s.settle_commands());
  const auto window = *s.window();
  const auto size = s.platform().inner_size(window);
  const platform::PhysicalSize wanted{size.width + 16, size.height};
  x11::request_resize(s.x11_window(), wanted.width, wanted.height);
  ASSERT_TRUE(s.wait_until([&] { return s.platform().inner_size(window) == wanted; }))
      << "the window manager did not apply a resize";
}

TEST(DragRegion, DoubleClickTogglesMaximizeAndSingleClickMovesNothing) {
  TempDir root;
  const int code = Session::run(local_page(root), [&](Session& s) {
    s.eval(
        "window.downs = 0; document.addEventListener('mousedown', () => downs++, true); "
        "window.addEventListener('mousedown', () => window.reached = true)");
    const auto before = s.platform().outer_position(*s.window());
    press_move_release(s, "bar");
    wait_for_presses_to_settle(s, 1);
    EXPECT_EQ(s.platform().outer_position(*s.window()), before);
    EXPECT_FALSE(maximized(s));
    // The press went no further than the script's listener.
    EXPECT_EQ(s.eval("return window.reached === true"), "false");
    EXPECT_EQ(s.eval("return downs"), "1");

    click(s, "bar", 2);
    EXPECT_TRUE(s.wait_until([&] { return maximized(s); }, 5s));
    // Time enough that the next press starts a new click, not a third of this one.
    s.pump(300ms);
    click(s, "bar", 2);
    EXPECT_TRUE(s.wait_until([&] { return !maximized(s); }, 5s));

    // An attribute of "false" is no drag region.
    click(s, "off", 2);
    wait_for_presses_to_settle(s, 7);
    EXPECT_FALSE(maximized(s));
    EXPECT_EQ(s.eval("return window.reached === true"), "true");
  });
  EXPECT_EQ(code, 0);
}

constexpr const char* kMenuPage = R"(<!doctype html><html><head><title>Menus</title><script>
window.call = (cmd, args) => __KESTRAVO_INTERNALS__.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: e }));
window.got = [];
</script></head><body style="margin:0;height:100vh;background:#ff0000"></body></html>)";

void click_at(Session& s, std::pair<int, int> at) {
  const pid_t pid = spawn("xdotool", {"mousemove", std::to_string(at.first), std::to_string(at.second),
                                      "sleep", "0.2", "click", "1"});
  EXPECT_EQ(wait_exit(s, pid, 10s), std::optional<int>(0)) << "xdotool";
}

// Clicks the menu entry with this text once it is on screen.
bool click_entry(Session& s, const std::string& text) {
  std::optional<std::pair<int, int>> at;
  s.wait_until(
      [&] { return (at = platform::gtk::menu_entry_center(s.platform(), *s.window(), text)).has_value(); },
      5s);
  if (!at) return false;
  click_at(s, *at);
  return true;
}

TEST(Menus, APageBuiltWindowMenuShowsAndDeliversActivations) {
  TempDir root;
  auto options = session_options(root.path(), "app://localhost/index.html");
  options.on_built = serve_local({{"/index.html", kMenuPage}});
  const int code = Session::run(options, [&](Session& s) {
    const auto client = x11::client_geometry(s.x11_window());
    ASSERT_TRUE(s.wait_until([&] { return screen_pixel(client.x + 5, client.y + 5) == "srgb(255,0,0)"; }, 5s))
        << screen_pixel(client.x + 5, client.y + 5) << " at " << client.x + 5 << "," << client.y + 5;

    const Value made = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const handler = '__CHANNEL__:' + b.transformCallback((r) => { if (!r.end) got.push(r.message); });
      const make = async (kind, options) => (await call('plugin:menu|new', { kind, options, handler })).ok;
      const hello = await make('MenuItem', { id: 'hello', text: 'Hello', accelerator: 'CmdOrCtrl+Shift+H' });
      const wrap = await make('Check', { id: 'wrap', text: 'Wrap' });
      const file = await make('Submenu', { text: 'File', items: [[hello[0], 'MenuItem'], [wrap[0], 'Check']] });
      const menu = await make('Menu', { items: [[file[0], 'Submenu']] });
      window.wrap = wrap;
      return [await call('plugin:menu|set_as_window_menu', { rid: menu[0] }), hello];)");
    EXPECT_EQ(made[0], (Value{{"ok", nullptr}}));
    EXPECT_EQ(made[1][1], "hello");

    // The bar takes the top of the client area; the webview keeps the rest.
    ASSERT_TRUE(s.wait_until(
        [&] { return call(s, "plugin:webview|webview_position")["ok"]["y"].get<int>() > 0; }, 5s));
    const Value inner = call(s, "plugin:window|inner_size")["ok"];
    const Value position = call(s, "plugin:webview|webview_position")["ok"];
    const Value size = call(s, "plugin:webview|webview_size")["ok"];
    EXPECT_EQ(size["width"], inner["width"]);
    EXPECT_EQ(size["height"].get<int>() + position["y"].get<int>(), inner["height"].get<int>());
    EXPECT_TRUE(s.wait_until([&] { return screen_pixel(client.x + 5, client.y + 5) != "srgb(255,0,0)"; }, 5s))
        << "no menu bar on screen";

    ASSERT_TRUE(click_entry(s, "File"));
    ASSERT_TRUE(click_entry(s, "Hello"));
    EXPECT_TRUE(s.wait_until([&] { return eval_json(s, "return got") == Value({"hello"}); }, 5s))
        << eval_json(s, "return got");

    ASSERT_TRUE(click_entry(s, "File"));
    ASSERT_TRUE(click_entry(s, "Wrap"));
    EXPECT_TRUE(s.wait_until([&] { return eval_json(s, "return got.length") == 2; }, 5s));
    EXPECT_EQ(eval_json(s, "return got"), Value({"hello", "wrap"}));
    EXPECT_EQ(eval_json(s, "return (await call('plugin:menu|is_checked', { rid: wrap[0] })).ok"), true);

    // The accelerator is a keyboard shortcut of the window.
    const pid_t key = spawn("xdotool", {"key", "ctrl+shift+h"});
    EXPECT_EQ(wait_exit(s, key, 10s), std::optional<int>(0));
    EXPECT_TRUE(s.wait_until([&] { return eval_json(s, "return got.length") == 3; }, 5s))
        << eval_json(s, "return got");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
