// The built-in window, webview, image and path modules on the platform double: results in their
// JSON forms, label and argument errors, and the refusals of commands this program does not have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/builder.h"
#include "bridge/modules/image.h"
#include "bridge/modules/path_directories.h"
#include "config/names.h"
#include "double/fake_platform.h"
#include "shell/shell.h"
#include "support/system.h"
#include "window/window_manager.h"

namespace kv::bridge {
namespace {

using testing::FakePlatform;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs bridge commands end to end on FakePlatform: a key such as "plugin:window|title" goes
// through request() to the handler the shell finds for its module, and call() turns the response
// into a JSON value or an error text to compare. The fixture builds one shell with one window and
// webview, and its requests carry that webview's id and current page load. The double is the
// shared state on both sides: tests write window facts into it, and read back what the shell asked
// of it. Commands that answer later need fake.run_posted() to move on. MenuTest adds helpers for
// menu resources, while the directory table test needs no shell.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Builds the shell and opens its window. The hook may change the context, and has to run before
  // the context is moved into the builder; an empty function is skipped. The function returns void
  // because the fatal ASSERT macros return from it. When one fails during SetUp, googletest does
  // not run the test body, so a test never sees a half-built fixture.
  void start(const std::function<void(AppContext&)>& adjust = {}) {
    AppContext context = make_app_context().value();
    if (adjust) adjust(context);
    auto built = Builder().build(fake, std::move(context), {"kestravo"});
    ASSERT_TRUE(built) << built.error();
    shell = std::move(*built);
    ASSERT_TRUE(shell->windows().create_configured());
    // These ids exist only once create_configured() has opened the window, so they are read after
    // it. Each later request uses them, and they keep their values even when a test destroys the
    // window.
    window = fake.first_window();
    webview = fake.webviews.begin()->first;
    // Calls come from the page load that made them, counted as the bridge counts: by commits.
    auto& on_page_load = fake.webviews.at(webview).options.on_page_load;
    // The shell's own handler is copied into the lambda before the assignment replaces it.
    // Capturing the reference instead would make the new handler call itself without end. The
    // counter goes up before the shell's handler runs, so a request built from then on carries the
    // number of the new load.
    on_page_load = [this, shell_handler = on_page_load](platform::WebviewId id,
                                                        const platform::PageLoad& load) {
      // A load is reported in stages. Counting one stage only keeps the number at one step per
      // page, however many reports a load brings.
      if (load.stage == platform::PageLoad::Stage::Committed) ++page_load;
      shell_handler(id, load);
    };
    // This has to follow the wrapping above: a commit delivered earlier would go uncounted, and
    // requests would carry a page load one behind.
    fake.run_posted();  // the start page loads
  }

  // Builds a request as the page in the main window would send it. The command is the part of the
  // key after the bar, which is also the name that appears in error texts. The shell and bridge
  // are plain pointers into the fixture, so a request must not outlive it. Tests of argument
  // helpers use this directly, without invoking a handler.
  CommandRequest request(const std::string& key, Json args) {
    CommandRequest r;
    r.key = key;
    r.command = std::string(key_command(key));
    r.payload = std::move(args);
    r.window_label = "main";
    r.webview_label = "main";
    r.webview = webview;
    r.page_load = page_load;
    r.shell = shell.get();
    r.bridge = &shell->bridge();
    return r;
  }

  // The answer of the command as the bridge would give it: JSON text, or the error text.
  struct Answer {
    bool ok = false;
    Json value;
    // An error arrives as a JSON string and is returned without quotes. Any other value is dumped,
    // so a command that succeeded by surprise shows its result in the failure message where
    // get<std::string>() would throw.
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
  };
  // Sends one command and waits for its answer. The handler may respond inside invoke() or from
  // work it posts, so the callback only stores the response and the loop below runs posted work
  // until one is there.
  Answer call(const std::string& key, Json args = Json::object()) {
    auto r = request(key, std::move(args));
    CommandHandler* handler = shell->find_handler(key_module(key));
    std::optional<InvokeResponse> response;
    // An unknown module gives no handler, and an unknown command makes invoke() return false. Both
    // end in the same text, which is put together here because no response comes in either case.
    if (!handler || !handler->invoke(r, [&](InvokeResponse out) { response = std::move(out); }))
      return {false, "Command " + r.command + " not found"};
    // The bound makes a command that never answers fail its test by name where an open loop would
    // hang the run.
    for (int i = 0; i < 100 && !response; ++i) fake.run_posted();
    if (!response) {
      ADD_FAILURE() << key << " did not answer";
      return {};
    }
    // Both successes and errors carry JSON text, so one parse serves both, and `ok` is what tells
    // them apart.
    return {response->kind != InvokeResponse::Kind::Error, Json::parse(response->json)};
  }

  // Declared before the shell on purpose. Members are destroyed in reverse order, so the shell
  // goes first, while the platform it was built on still exists.
  FakePlatform fake;
  std::unique_ptr<Shell> shell;
  platform::WindowId window = 0;
  platform::WebviewId webview = 0;
  std::uint64_t page_load = 0;
};

TEST_F(ModulesTest, CommandsThisProgramDoesNotHaveAreNotFound) {
  // The list mixes single commands of modules that answer others, such as start_dragging beside
  // the window queries below, with keys of other modules. call() gives one answer for both kinds
  // of refusal, so the test does not depend on which of them applies.
  for (const char* key :
       {"plugin:tray|new", "plugin:tray|set_icon", "plugin:tray|set_show_menu_on_left_click",
        "plugin:app|register_listener", "plugin:app|remove_listener",
        "plugin:webview|internal_toggle_devtools", "plugin:window|start_dragging"}) {
    auto answer = call(key);
    EXPECT_FALSE(answer.ok) << key;
    EXPECT_EQ(answer.error(), "Command " + std::string(key_command(key)) + " not found");
  }
}

TEST_F(ModulesTest, WindowFactsInPhysicalUnits) {
  auto& w = fake.windows.at(window);
  // The size is that of the client area and the position that of the outer frame. The expected
  // values show the double's frame: 1 pixel left, right and below, and 30 above. So the outer size
  // is 1600 + 2 by 1200 + 31, or 1602x1231, and the inner position is -20 + 1 and 40 + 30, or
  // (-19, 70).
  w.options.inner_size = {1600, 1200};
  w.options.position = platform::PhysicalPosition{-20, 40};
  w.state.title = "Kestravo";
  w.state.focused = true;
  w.state.always_on_top = true;
  fake.cursor = {7, -3};
  const struct {
    const char* command;
    Json expected;
  } cases[] = {
      {"scale_factor", 1.0},
      {"inner_size", {{"width", 1600}, {"height", 1200}}},
      {"outer_size", {{"width", 1602}, {"height", 1231}}},
      {"outer_position", {{"x", -20}, {"y", 40}}},
      {"inner_position", {{"x", -19}, {"y", 70}}},
      {"title", "Kestravo"},
      {"theme", "light"},
      {"is_focused", true},
      {"is_always_on_top", true},
      {"is_maximized", false},
      {"is_minimized", false},
      {"is_fullscreen", false},
      {"is_resizable", true},
      {"is_maximizable", true},
      {"is_minimizable", true},
      {"is_closable", true},
      {"is_decorated", true},
      {"is_visible", true},
      {"is_enabled", true},
      {"get_all_windows", Json::array({"main"})},
      {"cursor_position", {{"x", 7.0}, {"y", -3.0}}},
  };
  for (const auto& c : cases) {
    auto answer = call(std::string("plugin:window|") + c.command);
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.error();
    EXPECT_EQ(answer.value, c.expected) << c.command;
    // Named by label, the same window answers the same.
    if (std::string_view(c.command) != "get_all_windows") {
      // The list of all windows is left out of this second pass, since it is not a question about
      // one window. The condition goes through string_view to compare the text, as two char
      // pointers would compare by address.
      EXPECT_EQ(call(std::string("plugin:window|") + c.command, {{"label", "main"}}).value, c.expected)
          << c.command;
    }
  }
  // The table cannot prove this, because the JSON library finds 7 and 7.0 equal. The page must get
  // a floating-point number even when the cursor stands on a whole pixel.
  EXPECT_TRUE(call("plugin:window|cursor_position").value["x"].is_number_float());
}

TEST_F(ModulesTest, MonitorsAndThePointOutsideThemAll) {
  // The second monitor stands to the right of the first and is larger: it covers x from 1920 to
  // 4479 and y from 0 to 1439, with a work area 40 pixels shorter. Its name is left empty, which
  // must reach the page as null and not as an empty string.
  fake.others.push_back({"", {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 2.0});
  const Json primary = {
      {"name", "fake"},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"position", {{"x", 0}, {"y", 0}}},
      {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  EXPECT_EQ(call("plugin:window|primary_monitor").value, primary);
  // The window stands on the primary monitor here, so both queries give the same object.
  EXPECT_EQ(call("plugin:window|current_monitor").value, primary);
  auto all = call("plugin:window|available_monitors").value;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["name"], nullptr);  // a monitor without a name
  EXPECT_EQ(all[1]["scaleFactor"], 2.0);

  // Which monitor holds the point: its left edge, or -1 for none.
  const struct {
    Json x, y;
    int left;
  } points[] = {{0, 0, 0},     {1919.5, 1079, 0}, {1920, 0, 1920}, {4479, 1439, 1920},
                {4480, 0, -1}, {100, 1080, -1},   {-0.5, 0, -1},   {-10000, -10000, -1}};
  // Monitors hold their left and top edges but not their right and bottom ones. So x = 1920
  // belongs to the second monitor and 4479 is its last column, while 4480 is outside, as is y =
  // 1080 below the first. Fractions are compared as they are: 1919.5 is still on the first
  // monitor, and -0.5 is not rounded to 0. A point outside them all is a successful answer of
  // null, not an error.
  for (const auto& p : points) {
    auto answer = call("plugin:window|monitor_from_point", {{"x", p.x}, {"y", p.y}});
    ASSERT_TRUE(answer.ok) << answer.error();
    if (p.left < 0)
      EXPECT_EQ(answer.value, nullptr) << p.x << "," << p.y;
    else
      EXPECT_EQ(answer.value["position"]["x"], p.left) << p.x << "," << p.y;
  }
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", -10000}, {"y", -10000}}).value, nullptr);
  // With no monitor at all the queries still succeed, with null for the primary one and an empty
  // list for all of them.
  fake.primary.reset();
  fake.others.clear();
  EXPECT_EQ(call("plugin:window|primary_monitor").value, nullptr);
  EXPECT_EQ(call("plugin:window|available_monitors").value, Json::array());
}

TEST_F(ModulesTest, WindowAndWebviewArgumentErrors) {
  // Three kinds of refusal are told apart. A label of the right type that matches nothing gives
  // "window not found", and an empty label counts as such: it does not fall back to the caller. A
  // value of the wrong type is named with its type and value. A missing key is named in full. An
  // array as the whole payload acts like an object without keys, so the label falls back to the
  // caller's window and the missing `x` is reported.
  const struct {
    const char* key;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:window|inner_size", {{"label", "other"}}, "window not found"},
      {"plugin:window|internal_toggle_maximize", {{"label", ""}}, "window not found"},
      {"plugin:window|title",
       {{"label", 7}},
       "invalid args `label` for command `title`: invalid type: integer `7`, expected a string"},
      {"plugin:window|monitor_from_point",
       {{"x", 1}},
       "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key "
       "y"},
      {"plugin:window|monitor_from_point",
       {{"x", "1"}, {"y", 1}},
       "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected f64"},
      // The screen queries name a window like every window command.
      {"plugin:window|primary_monitor", {{"label", "other"}}, "window not found"},
      {"plugin:window|available_monitors", {{"label", "other"}}, "window not found"},
      {"plugin:window|cursor_position", {{"label", "other"}}, "window not found"},
      {"plugin:window|monitor_from_point", {{"label", "other"}, {"x", 1}, {"y", 1}}, "window not found"},
      {"plugin:window|cursor_position",
       {{"label", false}},
       "invalid args `label` for command `cursor_position`: invalid type: boolean `false`, expected a "
       "string"},
      {"plugin:window|monitor_from_point", Json::array(),
       "invalid args `x` for command `monitor_from_point`: command monitor_from_point missing required key "
       "x"},
      {"plugin:webview|webview_size", {{"label", "other"}}, "webview not found"},
      {"plugin:webview|webview_position",
       {{"label", Json::array()}},
       "invalid args `label` for command `webview_position`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.key, c.args);
    EXPECT_FALSE(answer.ok) << c.key;
    EXPECT_EQ(answer.error(), c.error) << c.key;
  }
  // A call whose webview went away (the page closed while the call ran) names no window.
  fake.destroy_window(window);
  // The request still carries the id of the destroyed webview, and with no label given that id is
  // all there is to find a window by. Listing needs no window of its own, so it answers with an
  // empty list where the others fail.
  EXPECT_EQ(call("plugin:window|inner_size").error(), "window not found");
  EXPECT_EQ(call("plugin:webview|webview_size").error(), "webview not found");
  EXPECT_EQ(call("plugin:window|get_all_windows").value, Json::array());
}

TEST_F(ModulesTest, ToggleMaximizeLeavesAWindowOfFixedSizeAlone) {
  auto& state = fake.windows.at(window).state;
  // Counts what the shell asked of the platform, not what became of the window. Looking at the
  // state alone could not tell a request that was never made from one that had no effect.
  const auto requests = [&] {
    return std::count_if(fake.calls.begin(), fake.calls.end(),
                         [](const std::string& c) { return c == "maximize" || c == "unmaximize"; });
  };
  ASSERT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
  fake.run_posted();  // the window manager's answer comes later
  EXPECT_TRUE(state.maximized);
  EXPECT_EQ(call("plugin:window|is_maximized").value, true);
  ASSERT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
  fake.run_posted();
  EXPECT_FALSE(state.maximized);
  EXPECT_EQ(requests(), 2);

  // A window of fixed size is not asked to change at all.
  state.resizable = false;
  // The command itself succeeds with null; only the request to the platform is left out.
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize").value, nullptr);
  fake.run_posted();
  EXPECT_FALSE(state.maximized);
  // Set straight in the double, so no request is counted. This covers the other direction: a
  // window of fixed size that is already maximized must not be restored either, and the count
  // stays at 2.
  state.maximized = true;
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
  fake.run_posted();
  EXPECT_TRUE(state.maximized);
  EXPECT_EQ(requests(), 2);
}

TEST_F(ModulesTest, Webviews) {
  // Without a menu bar the webview fills the client area, so its size is the window's inner size
  // and its position is the origin. The menu test below shows the same window with a bar taking
  // its share.
  fake.windows.at(window).options.inner_size = {800, 600};
  EXPECT_EQ(call("plugin:webview|get_all_webviews").value,
            Json::array({{{"window_label", "main"}, {"label", "main"}}}));
  EXPECT_EQ(call("plugin:webview|webview_size").value, Json({{"width", 800}, {"height", 600}}));
  EXPECT_EQ(call("plugin:webview|webview_size", {{"label", "main"}}).value,
            Json({{"width", 800}, {"height", 600}}));
  EXPECT_EQ(call("plugin:webview|webview_position").value, Json({{"x", 0}, {"y", 0}}));
}

TEST_F(ModulesTest, ImagesLiveInTheCallersTableUntilClosed) {
  // Two pixels by one make 2 x 1 x 4 = 8 bytes, which matches the list exactly. Any other length
  // is refused, as the next test shows.
  auto created =
      call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 255}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(created.ok) << created.error();
  const Json rid = created.value;
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}).value, Json({1, 2, 3, 4, 5, 6, 7, 255}));
  EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}).value, Json({{"width", 2}, {"height", 1}}));
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  // Closing takes the image out of the table, so closing it again and using it afterwards fail
  // alike, with a text that carries the id. The text is built from the id received, so the test
  // does not rely on where numbering starts.
  const std::string invalid = "The resource id " + rid.dump() + " is invalid.";
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).error(), invalid);
  EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}).error(), invalid);
}

TEST_F(ModulesTest, ImageArgumentErrors) {
  // The sizes are read before the bytes are counted: with an empty list and a height of "1", the
  // error names the height. The count is width x height x 4 and must not wrap at any step. In 32
  // bits, 65536 x 65536 would become 0 and match the empty list. 4294967295 squared still fits in
  // 64 bits, and it is the factor of 4 that takes it past them. A count wrapped to 4 would match
  // the four bytes given with it.
  const struct {
    const char* key;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:image|new",
       {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: expected 4 RGBA bytes for a 1x1 image, found 3"},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, -1}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid value: integer `-1`, expected u8"},
      {"plugin:image|new",
       {{"rgba", Json::array()}, {"width", -1}, {"height", 1}},
       "invalid args `width` for command `new`: invalid value: integer `-1`, expected u32"},
      {"plugin:image|new",
       {{"rgba", Json::array()}, {"width", 1}, {"height", "1"}},
       "invalid args `height` for command `new`: invalid type: string \"1\", expected u32"},
      // A byte count past 64 bits is refused, not wrapped: 1380655685 x 3340214413 x 4 wraps to 4.
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 4}}, {"width", 1380655685u}, {"height", 3340214413u}},
       "invalid args `rgba` for command `new`: a 1380655685x3340214413 image has more RGBA bytes than can be "
       "counted"},
      {"plugin:image|new",
       {{"rgba", Json::array()}, {"width", 4294967295u}, {"height", 4294967295u}},
       "invalid args `rgba` for command `new`: a 4294967295x4294967295 image has more RGBA bytes than can be "
       "counted"},
      // Sizes whose product overflows 32 bits are compared in 64.
      {"plugin:image|new",
       {{"rgba", Json::array()}, {"width", 65536}, {"height", 65536}},
       "invalid args `rgba` for command `new`: expected 17179869184 RGBA bytes for a 65536x65536 image, "
       "found 0"},
      {"plugin:image|new",
       {{"rgba", "abc"}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid type: string \"abc\", expected a sequence"},
      {"plugin:image|new",
       {{"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: command new missing required key rgba"},
      {"plugin:image|rgba",
       {{"rid", -4}},
       "invalid args `rid` for command `rgba`: invalid value: integer `-4`, expected u32"},
      {"plugin:image|size", {{"rid", 4}}, "The resource id 4 is invalid."},
      {"plugin:image|from_bytes",
       {{"bytes", {1, 2}}},
       "decoding image files from bytes is not available in this build"},
      {"plugin:image|from_path",
       {{"path", "/x.png"}},
       "loading image files from a path is not available in this build"},
  };
  // Many cases share one key, so the messages print the arguments too.
  for (const auto& c : cases) {
    auto answer = call(c.key, c.args);
    EXPECT_FALSE(answer.ok) << c.key << " " << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.key << " " << c.args;
  }
}

TEST_F(ModulesTest, ImageArgumentForms) {
  auto rid = call("plugin:image|new", {{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}}).value;
  // This request is never sent. image_arg() takes the command name for its error texts from it,
  // and finds stored images through it, since the id made by call() above resolves here. The
  // request therefore has to come from the same webview and page load.
  auto r = request("plugin:menu|set_icon", Json::object());
  auto stored = image_arg(r, "icon", rid);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)->rgba, std::vector<std::uint8_t>({9, 9, 9, 9}));
  // An image may also be given in place, as an object with its bytes and sizes: 1 x 2 x 4 = 8
  // bytes. No resource id is involved.
  auto inline_image = image_arg(r, "icon", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 1}, {"height", 2}});
  ASSERT_TRUE(inline_image) << inline_image.error();
  EXPECT_EQ((*inline_image)->height, 2u);

  // The JSON type decides how a value is read. A string is taken for a file path and an array for
  // raw file bytes, each refused with its own text. An integer is an id, so -1 fails as out of
  // range and not as an unknown form, while a boolean or 1.5 matches no form at all. The last case
  // uses the id after the only one just handed out, which names nothing.
  const struct {
    Json value;
    std::string error;
  } refused[] = {
      {"icons/app.png", "expected RGBA image data, found a file path"},
      {Json::array({137, 80, 78, 71}), "expected RGBA image data, found raw bytes"},
      {true,
       "invalid args `icon` for command `set_icon`: data did not match any variant of untagged enum Image"},
      {1.5,
       "invalid args `icon` for command `set_icon`: data did not match any variant of untagged enum Image"},
      {-1, "invalid args `icon` for command `set_icon`: invalid value: integer `-1`, expected u32"},
      {Json::object({{"rgba", {1}}, {"width", 1}}),
       "invalid args `icon` for command `set_icon`: missing field `height`"},
      {rid.get<std::uint32_t>() + 1,
       "The resource id " + std::to_string(rid.get<std::uint32_t>() + 1) + " is invalid."},
  };
  for (const auto& c : refused) {
    auto image = image_arg(r, "icon", c.value);
    ASSERT_FALSE(image) << c.value;
    EXPECT_EQ(image.error(), c.error) << c.value;
  }
}

TEST_F(ModulesTest, PathCommandsInThisBuildsStyle) {
  // A root-relative path resolves on the current drive on Windows.
  const std::string drive_root = std::filesystem::current_path().root_name().string() + "\\";
  // Some results follow from rules easy to miss. join treats "/b" as one more part and skips the
  // empty one, giving a/b/c, while resolve starts again at an absolute part: /x, /x/y, then /z,
  // and ".." leads to the root. normalize keeps the trailing separator. The leading dot of .bashrc
  // begins no extension, and b.tar.gz has only "gz". basename drops the given ending only where it
  // matches.
  const struct {
    const char* key;
    Json args;
    bool ok;
    // Holds the result of a command that succeeds and the error text of one that fails, as call()
    // puts both into the same value.
    Json expected;
    // Null stands for "the same as on the other systems", so a case whose Windows answer is itself
    // null could not be written this way; none here has one.
    Json on_windows = nullptr;  // where Windows' answer differs
  } cases[] = {
      {"plugin:path|basename", {{"path", "dir/file.txt"}, {"ext", ".txt"}}, true, "file"},
      {"plugin:path|basename", {{"path", "dir/file.txt"}, {"ext", ".md"}}, true, "file.txt"},
      {"plugin:path|basename", {{"path", "/"}}, false, "path does not have a basename"},
      {"plugin:path|dirname", {{"path", "/"}}, false, "path does not have a parent"},
      {"plugin:path|dirname", {{"path", "/a/b"}}, true, "/a"},
      {"plugin:path|extname", {{"path", "a/.bashrc"}}, false, "path does not have an extension"},
      {"plugin:path|extname", {{"path", "a/b.tar.gz"}}, true, "gz"},
      {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, true, "/a/c/", "\\a\\c\\"},
      {"plugin:path|join", {{"paths", {"a", "/b", "", "c"}}}, true, "a/b/c", "a\\b\\c"},
      {"plugin:path|join", {{"paths", Json::array()}}, true, "."},
      {"plugin:path|resolve", {{"paths", {"/x", "y", "/z", ".."}}}, true, "/", drive_root},
      {"plugin:path|is_absolute", {{"path", "/a"}}, true, true, false},
      {"plugin:path|is_absolute", {{"path", "a"}}, true, false},
      {"plugin:path|join",
       {{"paths", {"a", 1}}},
       false,
       "invalid args `paths` for command `join`: invalid type: integer `1`, expected a string"},
      {"plugin:path|join",
       {{"paths", "a"}},
       false,
       "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
      {"plugin:path|resolve",
       {{"paths", {"a", Json::object()}}},
       false,
       "invalid args `paths` for command `resolve`: invalid type: map, expected a string"},
      {"plugin:path|resolve_directory", {{"directory", 0}}, false, "unknown path"},
      {"plugin:path|resolve_directory", {{"directory", 24}}, false, "unknown path"},
      {"plugin:path|resolve_directory", {{"directory", -3}}, false, "unknown path"},
      {"plugin:path|resolve_directory",
       {{"directory", "1"}},
       false,
       "invalid args `directory` for command `resolve_directory`: invalid type: string \"1\", expected i64"},
      {"plugin:path|resolve_directory",
       {{"directory", 12}, {"path", 3}},
       false,
       "invalid args `path` for command `resolve_directory`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.key, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.key << " " << c.args << ": " << answer.value;
    EXPECT_EQ(answer.value, testing::kWindows && !c.on_windows.is_null() ? c.on_windows : c.expected)
        << c.key << " " << c.args;
  }
  // Number 12 is the temporary directory, as the table in the next test confirms. The expected
  // text is built with std::filesystem, so it has the separator of the system the test runs on.
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 12}, {"path", "a"}}).value,
            (fake.temp_dir() / "a").string());
}

// Both styles' tables, from a folder source that names each folder.
TEST(PathDirectories, TablesOfBothStyles) {
  using formats::PathStyle;
  using platform::KnownFolder;
  auto source_for = [](PathStyle style, bool runtime) {
    return FolderSource{[style, runtime](KnownFolder folder) -> std::optional<std::string> {
                          const bool win = style == PathStyle::Windows;
                          switch (folder) {
                            case KnownFolder::Music:
                              return win ? R"(C:\Users\u\Music)" : "/home/u/Music";
                            case KnownFolder::Cache:
                              return win ? R"(C:\Users\u\AppData\Local)" : "/home/u/.cache";
                            case KnownFolder::Config:
                              return win ? R"(C:\Users\u\AppData\Roaming)" : "/home/u/.config";
                            case KnownFolder::LocalData:
                              return win ? R"(C:\Users\u\AppData\Local)" : "/home/u/.local/share";
                            case KnownFolder::Documents:
                              return win ? R"(C:\Users\u\Documents)" : "/home/u/Documents";
                            case KnownFolder::Downloads:
                              return win ? R"(C:\Users\u\Downloads)" : "/home/u/Downloads";
                            case KnownFolder::Pictures:
                              return win ? R"(C:\Users\u\Pictures)" : "/home/u/Pictures";
                            case KnownFolder::Public:
                              return win ? R"(C:\Users\Public)" : "/home/u/Public";
                            case KnownFolder::Videos:
                              return win ? R"(C:\Users\u\Videos)" : "/home/u/Videos";
                            case KnownFolder::ProgramDirectory:
                              return win ? R"(C:\Program Files\Kestravo)" : "/opt/kestravo";
                            case KnownFolder::Desktop:
                              return win ? R"(C:\Users\u\Desktop)" : "/home/u/Desktop";
                            case KnownFolder::Executable:
                              // Given in both styles, although the Windows table refuses number
                              // 19. The refusal must therefore come from the table itself and not
                              // from a folder the source lacks.
                              return "/home/u/.local/bin";
                            case KnownFolder::Home:
                              return win ? R"(C:\Users\u)" : "/home/u";
                            case KnownFolder::Runtime:
                              // The flag removes this one folder, to show what happens when a
                              // valid number has no folder behind it. With the flag set, Windows
                              // is given a folder as well and must still refuse number 22.
                              return runtime ? std::optional<std::string>("/run/user/1000") : std::nullopt;
                            case KnownFolder::Templates:
                              return win ? R"(C:\Users\u\Templates)" : "/home/u/Templates";
                          }
                          return std::nullopt;
                        },
                        [style] { return std::string(style == PathStyle::Windows ? R"(C:\Temp)" : "/tmp"); }};
  };
  const std::string id = "com.kestravo.desktop";
  // Numbers run from 1 to 23. Number 4 differs by style: the local data folder on Posix, the
  // roaming one on Windows. Numbers 13 to 16 add the program's id to a base folder, and 17 adds
  // "logs" below that. Number 11 keeps any path inside its folder: ".." becomes _up_, a root or
  // drive becomes _root_, and "." is dropped, so D:\x\..\y ends as _root_\x\_up_\y. Elsewhere the
  // path is appended as it stands, even with the other style's separator, as in "a/b" on Windows.
  const struct {
    PathStyle style;
    int number;
    std::optional<std::string> path;
    std::string expected;  // "!" + message for a failure
  } cases[] = {
      {PathStyle::Posix, 1, {}, "/home/u/Music"},
      {PathStyle::Posix, 2, {}, "/home/u/.cache"},
      {PathStyle::Posix, 3, {}, "/home/u/.config"},
      {PathStyle::Posix, 4, {}, "/home/u/.local/share"},
      {PathStyle::Posix, 5, {}, "/home/u/.local/share"},
      {PathStyle::Posix, 6, {}, "/home/u/Documents"},
      {PathStyle::Posix, 7, {}, "/home/u/Downloads"},
      {PathStyle::Posix, 8, {}, "/home/u/Pictures"},
      {PathStyle::Posix, 9, {}, "/home/u/Public"},
      {PathStyle::Posix, 10, {}, "/home/u/Videos"},
      {PathStyle::Posix, 11, {}, "/opt/kestravo"},
      {PathStyle::Posix, 11, "../a", "/opt/kestravo/_up_/a"},
      {PathStyle::Posix, 11, "/etc/./passwd", "/opt/kestravo/_root_/etc/passwd"},
      {PathStyle::Posix, 12, "x", "/tmp/x"},
      {PathStyle::Posix, 13, {}, "/home/u/.config/" + id},
      {PathStyle::Posix, 14, {}, "/home/u/.local/share/" + id},
      {PathStyle::Posix, 15, {}, "/home/u/.local/share/" + id},
      {PathStyle::Posix, 16, {}, "/home/u/.cache/" + id},
      {PathStyle::Posix, 17, "app.log", "/home/u/.local/share/" + id + "/logs/app.log"},
      {PathStyle::Posix, 18, {}, "/home/u/Desktop"},
      {PathStyle::Posix, 19, {}, "/home/u/.local/bin"},
      {PathStyle::Posix, 20, {}, "/home/u/.local/share/fonts"},
      {PathStyle::Posix, 21, {}, "/home/u"},
      {PathStyle::Posix, 22, {}, "/run/user/1000"},
      {PathStyle::Posix, 23, {}, "/home/u/Templates"},
      {PathStyle::Posix, 3, "../x", "/home/u/.config/../x"},  // only 11 is kept inside
      {PathStyle::Windows, 1, {}, R"(C:\Users\u\Music)"},
      {PathStyle::Windows, 2, {}, R"(C:\Users\u\AppData\Local)"},
      {PathStyle::Windows, 3, {}, R"(C:\Users\u\AppData\Roaming)"},
      {PathStyle::Windows, 4, {}, R"(C:\Users\u\AppData\Roaming)"},
      {PathStyle::Windows, 5, {}, R"(C:\Users\u\AppData\Local)"},
      {PathStyle::Windows, 9, {}, R"(C:\Users\Public)"},
      {PathStyle::Windows, 11, R"(..\a)", R"(C:\Program Files\Kestravo\_up_\a)"},
      {PathStyle::Windows, 11, R"(D:\x\..\y)", R"(C:\Program Files\Kestravo\_root_\x\_up_\y)"},
      {PathStyle::Windows, 12, {}, R"(C:\Temp)"},
      {PathStyle::Windows, 13, {}, R"(C:\Users\u\AppData\Roaming\)" + id},
      {PathStyle::Windows, 14, {}, R"(C:\Users\u\AppData\Roaming\)" + id},
      {PathStyle::Windows, 15, {}, R"(C:\Users\u\AppData\Local\)" + id},
      {PathStyle::Windows, 16, {}, R"(C:\Users\u\AppData\Local\)" + id},
      {PathStyle::Windows, 17, {}, R"(C:\Users\u\AppData\Local\)" + id + R"(\logs)"},
      {PathStyle::Windows, 18, {}, R"(C:\Users\u\Desktop)"},
      {PathStyle::Windows, 19, {}, "!unknown path"},
      {PathStyle::Windows, 20, {}, "!unknown path"},
      {PathStyle::Windows, 21, "a/b", R"(C:\Users\u\a/b)"},
      {PathStyle::Windows, 22, {}, "!unknown path"},
      {PathStyle::Windows, 23, {}, R"(C:\Users\u\Templates)"},
      {PathStyle::Windows, 24, {}, "!unknown path"},
  };
  for (const auto& c : cases) {
    auto got = resolve_directory(c.style, source_for(c.style, true), id, c.number, c.path);
    // Folds success and failure into one text, so one comparison covers both. The mark cannot be
    // taken for part of a result, since the expected paths begin with a slash or a drive letter.
    const std::string shown = got ? *got : "!" + got.error();
    EXPECT_EQ(shown, c.expected) << (c.style == PathStyle::Windows ? "windows " : "posix ") << c.number;
  }
  // Without XDG_RUNTIME_DIR there is no runtime directory.
  auto runtime =
      resolve_directory(PathStyle::Posix, source_for(PathStyle::Posix, false), id, 22, std::nullopt);
  // A folder the system does not have gives the same error as a number that is not in the table.
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(), "unknown path");
}

// Menus on the double: built from resources, shown as the window's bar, activated by key.
class MenuTest : public ModulesTest {
 protected:
  // [rid, id] of a new item.
  Json make(const std::string& kind, Json options = Json::object(),
            std::optional<int> channel = std::nullopt) {
    // The channel is passed as the text "__CHANNEL__:7" for channel 7, and without one the key is
    // left out entirely. A refusal is recorded but does not stop the test, and then the returned
    // value is the error text instead of a pair, so later uses of it fail too.
    Json args = {{"kind", kind}, {"options", std::move(options)}};
    if (channel) args["handler"] = "__CHANNEL__:" + std::to_string(*channel);
    auto answer = call("plugin:menu|new", args);
    EXPECT_TRUE(answer.ok) << kind << ": " << answer.error();
    return answer.value;
  }
  // Item lists name an item by resource id and kind. The text id, which is the second member of
  // what make() returns, plays no part here.
  static Json ref(const Json& made, const std::string& kind) { return Json::array({made[0], kind}); }

  // Finds the first entry with this text on one level only, without going into submenus. The
  // pointer leads into the given list and is good only while that list lives unchanged. Callers
  // dereference it directly, so the text has to be there.
  const platform::MenuEntry* entry(const std::vector<platform::MenuEntry>& entries, const std::string& text) {
    for (const auto& e : entries)
      if (e.text == text) return &e;
    return nullptr;
  }
  // Activates the entry as the user would, and runs what that posts.
  void activate(const platform::MenuEntry& e) {
    // Only the key is handed over, so the shell has to find the item from it. A window without a
    // bar makes at() throw.
    fake.menu_bars.at(window).on_activate(e.key);
    fake.run_posted();
  }
  // Joins all the scripts the webview has been given so far. A match therefore shows that a
  // message was sent at some point, not that the latest action sent it.
  std::string evaluated() {
    std::string all;
    for (const auto& script : fake.webviews.at(webview).evaluated) all += script + "\n";
    return all;
  }
};

TEST_F(MenuTest, WindowMenuBarActivationAndCheckItems) {
  fake.windows.at(window).options.inner_size = {800, 600};
  // The save item gets channel 7 and the check item below gets channel 8; their messages reach the
  // page as scripts, which evaluated() collects.
  const Json save =
      make("MenuItem", {{"id", "save"}, {"text", "Save"}, {"accelerator", "CmdOrCtrl+Shift+S"}}, 7);
  const Json wrap = make("Check", {{"id", "wrap"}, {"text", "Wrap"}}, 8);
  // One item is given at creation and the other is appended afterwards, so the bar below proves
  // both ways of filling a submenu and their order: Save first, then Wrap.
  const Json file = make("Submenu", {{"text", "File"}, {"items", {ref(save, "MenuItem")}}});
  const Json menu = make("Menu");
  ASSERT_TRUE(
      call("plugin:menu|append", {{"rid", file[0]}, {"kind", "Submenu"}, {"items", {ref(wrap, "Check")}}})
          .ok);
  ASSERT_TRUE(
      call("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(file, "Submenu")}}}).ok);
  // Null means that the window had no menu before. No window is named here, so the caller's is
  // used; the last call in this test names it.
  EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}).value, nullptr);

  ASSERT_TRUE(fake.menu_bars.contains(window));
  const auto& bar = fake.menu_bars.at(window).entries;
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0].kind, platform::MenuEntry::Kind::Submenu);
  ASSERT_EQ(bar[0].children.size(), 2u);
  EXPECT_EQ(bar[0].children[0].text, "Save");
  EXPECT_EQ(bar[0].children[0].accelerator, "CmdOrCtrl+Shift+S");
  EXPECT_EQ(bar[0].children[1].kind, platform::MenuEntry::Kind::Check);
  // The webview keeps the client area below the bar.
  EXPECT_EQ(call("plugin:webview|webview_size").value, Json({{"width", 800}, {"height", 575}}));
  // The double's bar is 25 pixels high, so of 600 pixels 575 are left, and the webview begins at y
  // = 25.
  EXPECT_EQ(call("plugin:webview|webview_position").value, Json({{"x", 0}, {"y", 25}}));

  activate(bar[0].children[0]);
  EXPECT_THAT(evaluated(), HasSubstr("\"save\""));
  // Activating a check item flips it. The first activation must show in both the stored item and
  // the entry on the bar, and the second turns it back, which proves a toggle and not a plain set.
  activate(fake.menu_bars.at(window).entries[0].children[1]);
  EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", wrap[0]}}).value, true);
  EXPECT_TRUE(fake.menu_bars.at(window).entries[0].children[1].checked);
  activate(fake.menu_bars.at(window).entries[0].children[1]);
  EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", wrap[0]}}).value, false);
  EXPECT_THAT(evaluated(), HasSubstr("\"wrap\""));

  // Changes show at once; the previous menu comes back as a pair.
  ASSERT_TRUE(
      call("plugin:menu|set_text", {{"rid", save[0]}, {"kind", "MenuItem"}, {"text", "Save all"}}).ok);
  ASSERT_TRUE(
      call("plugin:menu|set_enabled", {{"rid", save[0]}, {"kind", "MenuItem"}, {"enabled", false}}).ok);
  ASSERT_TRUE(call("plugin:menu|set_checked", {{"rid", wrap[0]}, {"checked", true}}).ok);
  // Taken again after the three changes, so that it refers to the entries as they are shown now.
  const auto& shown = fake.menu_bars.at(window).entries[0].children;
  EXPECT_EQ(shown[0].text, "Save all");
  EXPECT_FALSE(shown[0].enabled);
  EXPECT_TRUE(shown[1].checked);
  EXPECT_EQ(call("plugin:menu|text", {{"rid", save[0]}, {"kind", "MenuItem"}}).value, "Save all");
  // Each item comes back as id of the resource, text id and kind, in the order shown.
  EXPECT_EQ(call("plugin:menu|items", {{"rid", file[0]}, {"kind", "Submenu"}}).value,
            Json::array({{save[0], "save", "MenuItem"}, {wrap[0], "wrap", "Check"}}));
  // The item sits in the File submenu, not in the menu itself, so the search has to go down into
  // submenus. An id that is nowhere gives null, not an error.
  EXPECT_EQ(call("plugin:menu|get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "wrap"}}).value,
            Json::array({wrap[0], "wrap", "Check"}));
  EXPECT_EQ(call("plugin:menu|get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "nope"}}).value, nullptr);
  const Json other = make("Menu");
  EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", other[0]}, {"window", "main"}}).value,
            Json::array({menu[0], menu[1]}));
  // An empty menu takes the bar away.
  EXPECT_FALSE(fake.menu_bars.contains(window));
}

TEST_F(MenuTest, EditsOfItemListsAndTheirErrors) {
  const Json menu = make("Menu");
  const Json a = make("MenuItem", {{"id", "a"}});
  const Json b = make("MenuItem", {{"id", "b"}});
  const Json sub = make("Submenu", {{"id", "sub"}});
  // Reads the order back through the command and keeps only the text ids, the second member of
  // each triple, so that the orders below are short to compare.
  auto items = [&] {
    Json ids = Json::array();
    for (const auto& t : call("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}}).value)
      ids.push_back(t[1]);
    return ids;
  };
  // The order grows step by step: append gives a, prepend gives b, a, and inserting at 1 puts the
  // submenu between them.
  ASSERT_TRUE(
      call("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(a, "MenuItem")}}}).ok);
  ASSERT_TRUE(
      call("plugin:menu|prepend", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(b, "MenuItem")}}}).ok);
  ASSERT_TRUE(call("plugin:menu|insert",
                   {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(sub, "Submenu")}}, {"position", 1}})
                  .ok);
  EXPECT_EQ(items(), Json({"b", "sub", "a"}));
  // A position past the end appends.
  ASSERT_TRUE(call("plugin:menu|insert",
                   {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(b, "MenuItem")}}, {"position", 99}})
                  .ok);
  // The same item may stand in a list twice, and removing by position takes only the one at that
  // place.
  EXPECT_EQ(items(), Json({"b", "sub", "a", "b"}));
  EXPECT_EQ(call("plugin:menu|remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 3}}).value,
            Json::array({b[0], "b", "MenuItem"}));
  // The list has three items again, so position 3 is now past the end. Removing there changes
  // nothing and answers null.
  EXPECT_EQ(call("plugin:menu|remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 3}}).value,
            nullptr);
  ASSERT_TRUE(
      call("plugin:menu|remove", {{"rid", menu[0]}, {"kind", "Menu"}, {"item", ref(a, "MenuItem")}}).ok);
  EXPECT_EQ(items(), Json({"b", "sub"}));

  // The item behind this id still exists, although it was taken out of the menu above. Commands
  // that expect another kind must answer just as they do for an id that names nothing.
  const std::string bad_rid = "The resource id " + a[0].dump() + " is invalid.";
  const Json check = make("Check");
  // These cases rely on the steps above: removing `a` fails because it has already left the menu.
  // A name in backquotes after the argument, such as `text` or `icon`, points at the member inside
  // the options that was wrong. The list {{a[0]}} holds an item of one member where a pair is
  // needed.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"new",
       {{"kind", "Tray"}},
       "invalid args `kind` for command `new`: unknown variant \"Tray\", expected one of `Menu`, `MenuItem`, "
       "`Predefined`, `Submenu`, `Check`, `Icon`"},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", "Print"}}}},
       "invalid args `options` for command `new`: `item`: unknown predefined item \"Print\""},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
       "invalid args `options` for command `new`: `text`: invalid type: integer `5`, expected a string"},
      {"new",
       {{"kind", "MenuItem"}, {"handler", "nope"}},
       "invalid args `handler` for command `new`: invalid channel value `nope`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"text", {{"rid", a[0]}, {"kind", "Check"}}, bad_rid},  // a handle of another kind
      {"is_checked", {{"rid", a[0]}}, bad_rid},
      {"set_icon", {{"rid", a[0]}, {"icon", nullptr}}, bad_rid},
      {"text", {{"rid", 1}, {"kind", "MenuItem"}}, "The resource id 1 is invalid."},
      {"items",
       {{"rid", a[0]}, {"kind", "MenuItem"}},
       "invalid args `kind` for command `items`: expected `Menu` or `Submenu`"},
      {"append",
       {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(menu, "Menu")}}},
       "a menu cannot be an item of another menu"},
      {"append",
       {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(sub, "Submenu")}}},
       "a submenu cannot be an item of itself"},
      {"append",
       {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {{a[0]}}}},
       "invalid args `items` for command `append`: invalid type: sequence, expected a pair of resource id "
       "and item kind"},
      {"insert",
       {{"rid", menu[0]}, {"kind", "Menu"}, {"items", Json::array()}, {"position", -1}},
       "invalid args `position` for command `insert`: invalid value: integer `-1`, expected u32"},
      {"remove",
       {{"rid", menu[0]}, {"kind", "Menu"}, {"item", ref(a, "MenuItem")}},
       "the item is not in this menu"},
      {"set_checked",
       {{"rid", check[0]}},
       "invalid args `checked` for command `set_checked`: command set_checked missing required key checked"},
      {"popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"window", "other"}}, "window not found"},
      {"popup",
       {{"rid", menu[0]}, {"kind", "Menu"}, {"at", "top"}},
       "invalid args `at` for command `popup`: invalid type: string \"top\", expected a position"},
      {"set_as_window_menu", {{"rid", sub[0]}}, "The resource id " + sub[0].dump() + " is invalid."},
      {"set_as_windows_menu_for_nsapp", {{"rid", 1}}, "The resource id 1 is invalid."},
      {"set_as_help_menu_for_nsapp", {{"rid", a[0]}}, bad_rid},  // an item, not a menu
      {"set_as_help_menu_for_nsapp",
       {{"rid", "1"}},
       "invalid args `rid` for command `set_as_help_menu_for_nsapp`: invalid type: string \"1\", expected "
       "u32"},
      // An icon's refusal carries the prefix once, naming the argument and its member.
      {"new",
       {{"kind", "Icon"}, {"options", {{"icon", true}}}},
       "invalid args `options` for command `new`: `icon`: data did not match any variant of untagged enum "
       "Image"},
      {"new",
       {{"kind", "Icon"}, {"options", {{"icon", {{"rgba", {1}}, {"width", -1}, {"height", 1}}}}}},
       "invalid args `options` for command `new`: `icon`: invalid value: integer `-1`, expected u32"},
      {"new",
       {{"kind", "Icon"}, {"options", {{"icon", "a.png"}}}},
       "expected RGBA image data, found a file path"},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", {{"About", {{"icon", false}}}}}}}},
       "invalid args `options` for command `new`: `icon`: data did not match any variant of untagged enum "
       "Image"},
  };
  for (const auto& c : cases) {
    auto answer = call(std::string("plugin:menu|") + c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args;
  }
  // These two commands take a menu or a submenu and simply answer null.
  for (const char* command : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
    EXPECT_EQ(call(std::string("plugin:menu|") + command, {{"rid", sub[0]}}).value, nullptr) << command;
    EXPECT_EQ(call(std::string("plugin:menu|") + command, {{"rid", menu[0]}}).value, nullptr) << command;
  }
  // A submenu cannot hold a submenu that holds it either.
  const Json outer = make("Submenu", {{"items", {ref(sub, "Submenu")}}});
  // The outer submenu already holds this one, so adding it here would close a ring. Comparing the
  // two ids alone would not find that; the check has to look through the contents. Expanding such
  // a ring for display would never end.
  EXPECT_EQ(
      call("plugin:menu|append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(outer, "Submenu")}}})
          .error(),
      "a submenu cannot be an item of itself");
}

TEST_F(MenuTest, DefaultMenuItemsDoTheirJob) {
  const Json menu = call("plugin:menu|create_default").value;
  // A refusal would be a string, and taking its first member below would throw, so the test stops
  // here and prints it.
  ASSERT_TRUE(menu.is_array()) << menu;
  EXPECT_EQ(call("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}).value, nullptr);
  const auto& bar = fake.menu_bars.at(window).entries;
  std::vector<std::string> titles;
  for (const auto& e : bar) titles.push_back(e.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));

  // Looked up by title and then by text, since the position of an entry is not what is tested. The
  // edit commands must reach the platform in the order they were chosen.
  activate(*entry(entry(bar, "Edit")->children, "Copy"));
  activate(*entry(entry(bar, "Edit")->children, "Select All"));
  EXPECT_EQ(fake.edits, (std::vector{platform::EditCommand::Copy, platform::EditCommand::SelectAll}));
  activate(*entry(entry(bar, "Window")->children, "Maximize"));
  fake.run_posted();  // the window manager's answer comes later
  EXPECT_TRUE(fake.windows.at(window).state.maximized);
  // activate() runs the posted work once, which is enough for this and for Minimize; only the
  // maximized state needs the extra round above.
  activate(*entry(entry(bar, "View")->children, "Toggle Full Screen"));
  EXPECT_TRUE(fake.windows.at(window).state.fullscreen);
  activate(*entry(entry(bar, "Window")->children, "Minimize"));
  EXPECT_TRUE(fake.windows.at(window).state.minimized);
  activate(entry(bar, "Help")->children.at(0));
  ASSERT_EQ(fake.abouts.size(), 1u);
  // The version shown is the package's own from the context, so the test holds when the version
  // changes.
  EXPECT_EQ(fake.abouts[0].version, shell->context().package.version.to_string());
  EXPECT_EQ(bar.size(), 5u);
  // The previous application menu comes back.
  const Json mine = make("Menu");
  EXPECT_EQ(call("plugin:menu|set_as_app_menu", {{"rid", mine[0]}}).value, Json::array({menu[0], menu[1]}));
  // Being replaced does not free the menu, so its id can be used to put it back, and Quit below
  // needs it on the bar. From here on the bar is looked up anew, because the empty menu in between
  // may have removed the entries that `bar` refers to.
  ASSERT_TRUE(call("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}).ok);

  // Quit ends the loop through the last window going away.
  activate(*entry(entry(fake.menu_bars.at(window).entries, "File")->children, "Quit"));
  EXPECT_TRUE(fake.windows.at(window).destroyed);
  EXPECT_THAT(fake.calls, ::testing::Contains("quit 0"));
}

TEST_F(MenuTest, PredefinedItemsWithoutMeaningHereAreNotShownAndPopupsGoWhereAsked) {
  // Creating this item succeeds; it is left out only when a menu is shown. Three items therefore
  // make a popup of two entries, with About at 0 and Close at 1.
  const Json hide = make("Predefined", {{"item", "Hide"}});
  const Json about =
      make("Predefined", {{"item", {{"About", {{"name", "Kestravo"}, {"authors", {"A", "B"}}}}}}});
  const Json close = make("Predefined", {{"item", "CloseWindow"}, {"text", "Close"}});
  const Json menu = make(
      "Menu", {{"items", {ref(hide, "Predefined"), ref(about, "Predefined"), ref(close, "Predefined")}}});
  // No text was given, so the item makes its own from the name in its About data.
  EXPECT_EQ(call("plugin:menu|text", {{"rid", about[0]}, {"kind", "Predefined"}}).value, "About Kestravo");
  fake.windows.at(window).state.title = "x";
  ASSERT_TRUE(call("plugin:menu|popup",
                   {{"rid", menu[0]}, {"kind", "Menu"}, {"at", {{"Logical", {{"x", 10.4}, {"y", 20}}}}}})
                  .ok);
  ASSERT_TRUE(call("plugin:menu|popup", {{"rid", menu[0]}, {"kind", "Menu"}}).ok);
  ASSERT_EQ(fake.popups.size(), 2u);
  // The place was given in logical units: at a scale of 1, (10.4, 20) becomes the whole physical
  // pixel (10, 20). The popup without a place passes none on, leaving the choice to the platform.
  EXPECT_EQ(fake.popups[0].at, (platform::PhysicalPosition{10, 20}));
  EXPECT_EQ(fake.popups[1].at, std::nullopt);
  ASSERT_EQ(fake.popups[0].entries.size(), 2u);
  // The first popup is activated after the second was opened, so its entries have to keep working
  // on their own.
  fake.popups[0].on_activate(fake.popups[0].entries[0].key);
  fake.run_posted();
  ASSERT_EQ(fake.abouts.size(), 1u);
  EXPECT_EQ(fake.abouts[0].authors, (std::vector<std::string>{"A", "B"}));
  // Close Window runs the close sequence: nothing holds it, so the window goes.
  fake.popups[0].on_activate(fake.popups[0].entries[1].key);
  fake.run_posted();
  EXPECT_TRUE(fake.windows.at(window).destroyed);
}

}  // namespace
}  // namespace kv::bridge

namespace kv::bridge {
namespace {

// The same submenu may be an item of several menus, and submenus may hold submenus: what a menu
// shows, every submenu expanded, is bounded in size and depth, whichever way it is built.
TEST_F(MenuTest, MenusStayBoundedInSizeAndDepth) {
  const std::string too_many =
      "a menu holds at most 4096 entries, counting its submenus' items wherever they appear";
  const std::string too_deep = "menus nest at most 64 levels deep";
  // Returns the whole answer instead of asserting success, because refusals are what this test
  // looks for.
  const auto append = [&](const Json& to, const Json& items) {
    return call("plugin:menu|append", {{"rid", to[0]}, {"kind", "Submenu"}, {"items", items}});
  };
  const auto count = [&](const Json& made) {
    return call("plugin:menu|items", {{"rid", made[0]}, {"kind", "Submenu"}}).value.size();
  };

  // Each submenu holds the one below it twice: 2^k entries from k objects. Built from the bottom,
  // the level that passes the bound is refused when it is created.
  Json below = make("MenuItem");
  std::string below_kind = "MenuItem";
  int levels = 0;
  std::string refused;
  // The step also runs after the refused round, so `levels` counts the refused level as well. The
  // 30 only ends the loop if no refusal ever comes.
  for (; levels < 30 && refused.empty(); ++levels) {
    auto made = call(
        "plugin:menu|new",
        {{"kind", "Submenu"}, {"options", {{"items", {ref(below, below_kind), ref(below, below_kind)}}}}});
    if (!made.ok)
      refused = made.error();
    else
      below = made.value, below_kind = "Submenu";
  }
  // A level has its two entries plus twice what the level below holds: 2, then 2 + 2 x 2 = 6, then
  // 14, and so on up to 4094, which is still within 4096. Counting objects would find only a
  // dozen, so the bound has to count each appearance.
  EXPECT_EQ(refused, too_many);
  EXPECT_EQ(levels, 12);  // level k holds 2^(k+1) - 2 entries: 4094 at the eleventh, 8190 at the twelfth
  // Built from the top, appending at the bottom grows every menu above: refused all the same, and
  // the refused list leaves the submenu as it was.
  const Json top = make("Submenu");
  Json bottom = top;
  refused.clear();
  // Each round hangs a new, empty submenu twice below the last one. The submenu being changed
  // gains only two entries, so the check has to measure the menus that hold it, up to the top.
  for (int i = 0; i < 30 && refused.empty(); ++i) {
    const Json next = make("Submenu");
    auto appended = append(bottom, {ref(next, "Submenu"), ref(next, "Submenu")});
    if (!appended.ok)
      refused = appended.error();
    else
      bottom = next;
  }
  EXPECT_EQ(refused, too_many);
  // After the refusal `bottom` is still the last submenu that was accepted, and none of the two
  // refused entries may be left in it.
  EXPECT_EQ(count(bottom), 0u);
  // The top submenu holds 4094 entries, so with itself the menu comes to 4095 and is accepted.
  // Showing it and then searching for an id that is not there takes the code through a menu of
  // nearly the largest size.
  const Json menu = make("Menu", {{"items", Json::array({ref(top, "Submenu")})}});
  ASSERT_TRUE(call("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}).ok);
  EXPECT_TRUE(call("plugin:menu|get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "no such id"}}).ok);

  // Depth: a chain of 64 submenus below a menu is shown, one more level is refused, from either end.
  const struct {
    const char* name;
    bool from_top;
  } chains[] = {{"built upwards", false}, {"built downwards", true}};
  for (const auto& chain : chains) {
    std::vector<Json> made{make("Submenu")};
    refused.clear();
    while (refused.empty() && made.size() < 100) {
      // Going down, a new submenu is made first and appended to the last one. Going up, the new
      // submenu is created around the last one, so the answer itself is the next link.
      const Json next = chain.from_top ? make("Submenu") : Json();
      auto answer = chain.from_top
                        ? append(made.back(), Json::array({ref(next, "Submenu")}))
                        : call("plugin:menu|new", {{"kind", "Submenu"},
                                                   {"options", {{"items", {ref(made.back(), "Submenu")}}}}});
      if (!answer.ok)
        refused = answer.error();
      else
        made.push_back(chain.from_top ? next : answer.value);
    }
    // The first submenu is in the list from the start, so 64 accepted steps make 65, and the next
    // step is the one refused. Both directions must stop at the same length, although one deepens
    // the menus above and the other wraps those below.
    EXPECT_EQ(refused, too_deep) << chain.name;
    EXPECT_EQ(made.size(), 65u) << chain.name;  // 64 levels below the first
    // Closing the ids frees the chain.
    for (const auto& m : made) EXPECT_TRUE(call("plugin:resources|close", {{"rid", m[0]}}).ok) << chain.name;
  }
  // Removing items makes room again.
  const Json wide = make("Submenu");
  // One item named 2048 times: each mention counts, so two such lists fill the submenu to exactly
  // 4096, the largest size allowed, and one item more is refused.
  std::vector<Json> many(2048, ref(make("MenuItem"), "MenuItem"));
  ASSERT_TRUE(append(wide, many).ok);
  ASSERT_TRUE(append(wide, many).ok);
  EXPECT_EQ(append(wide, Json::array({ref(make("MenuItem"), "MenuItem")})).error(), too_many);
  // Leaves 4095 entries, so one more fits again. The count has to follow the current contents and
  // not the most that was ever reached.
  ASSERT_TRUE(call("plugin:menu|remove_at", {{"rid", wide[0]}, {"kind", "Submenu"}, {"position", 0}}).ok);
  EXPECT_TRUE(append(wide, Json::array({ref(make("MenuItem"), "MenuItem")})).ok);
}

}  // namespace
}  // namespace kv::bridge
