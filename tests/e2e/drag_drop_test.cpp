// File drag and drop onto the webview, driven with the real pointer (XTest through xdotool) from
// a drag source window of this process, over the X drag-and-drop protocol.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "e2e/drag_source.h"
#include "e2e/harness.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

using Kind = platform::WindowEvent::Kind;

TEST(DragDrop, FilesAreReportedTextIsNot) {
  TempDir root;
  HttpServer server(KV_E2E_DIR "/pages");
  std::ofstream(root / "one.txt") << "1";
  std::ofstream(root / "two words.txt") << "2";
  const std::vector<std::string> paths = {(root / "one.txt").string(), (root / "two words.txt").string()};

  auto options = session_options(root.path(), server.url("/index.html"));
  std::vector<platform::WindowEvent> events;
  options.on_built = [&](Shell& shell) {
    shell.windows().set_event_listener([&](const WindowRecord&, const platform::WindowEvent& e) {
      if (e.kind >= Kind::DragEnter) events.push_back(e);
    });
  };
  const int code = Session::run(options, [&](Session& s) {
    const auto client = x11::client_geometry(s.x11_window());
    const int x = client.x + 400, y = client.y + 300;

    DragSource text_only;
    GtkWidget* text_window = make_drag_source(s, text_only);
    drag_to(s, text_only, x, y);
    gtk_widget_destroy(text_window);
    EXPECT_TRUE(events.empty()) << "a text drag was reported";

    DragSource files{file_uris(paths)};
    GtkWidget* file_window = make_drag_source(s, files);
    drag_to(s, files, x, y);
    gtk_widget_destroy(file_window);

    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, Kind::DragEnter);
    EXPECT_EQ(events.front().paths, paths);
    EXPECT_EQ(events.back().kind, Kind::DragDrop);
    EXPECT_EQ(events.back().paths, paths);
    EXPECT_NEAR(events.back().drag_x, 400, 2);
    EXPECT_NEAR(events.back().drag_y, 300, 2);
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, Kind::DragOver) << i;
      EXPECT_TRUE(events[i].paths.empty()) << i;
    }
    EXPECT_FALSE(
        std::any_of(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::DragLeave; }));
    // Files dragged in and out again: enter, then leave, no drop.
    events.clear();
    file_window = make_drag_source(s, files);
    drag_to(s, files, x, y,
            std::make_pair(client.x - 100 > 130 ? client.x - 100 : 200, client.y + client.height + 40));
    gtk_widget_destroy(file_window);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, Kind::DragEnter);
    EXPECT_EQ(events.back().kind, Kind::DragLeave);
    EXPECT_FALSE(
        std::any_of(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::DragDrop; }));

    // The shell took the drop: the engine did not open the file in place of the page.
    EXPECT_EQ(s.eval("return location.href"), "\"" + server.url("/index.html") + "\"");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
