// File drag and drop onto the webview, driven with the real pointer (XTest through xdotool) from
// a drag source window of this process, over the X drag-and-drop protocol.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "e2e/harness.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

using Kind = platform::WindowEvent::Kind;

struct Source {
  std::vector<std::string> uris;  // empty: offers text only
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer user) {
  auto* source = static_cast<Source*>(user);
  if (info == 1) {
    std::vector<gchar*> list;
    for (auto& u : source->uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else {
    gtk_selection_data_set_text(data, "just text", -1);
  }
}

// A small window at the top-left corner of the screen whose whole area starts a drag.
GtkWidget* make_source(Source& source) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  std::vector<GtkTargetEntry> targets;
  if (!source.uris.empty()) targets.push_back({const_cast<gchar*>("text/uri-list"), 0, 1});
  targets.push_back({const_cast<gchar*>("text/plain"), 0, 2});
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets.data(), static_cast<gint>(targets.size()), GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &source);
  gtk_widget_show_all(window);
  return window;
}

// Presses in the source, moves in steps to (x, y) on the screen (and on to `then`, when given),
// releases. The pointer is driven by another process while this one keeps its loop turning (it
// is the drag source).
void drag_to(Session& s, int x, int y, std::optional<std::pair<int, int>> then = std::nullopt) {
  std::vector<std::string> steps = {"mousemove", "60", "60", "sleep", "0.3", "mousedown", "1", "sleep", "0.2",
                                    "mousemove", "80", "80", "sleep", "0.2", "mousemove", "300", "300", "sleep",
                                    "0.2", "mousemove", std::to_string(x - 10), std::to_string(y - 10), "sleep",
                                    "0.3", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.5"};
  if (then) {
    for (auto part : {"mousemove", "", "", "sleep", "0.5"}) steps.push_back(part);
    steps[steps.size() - 4] = std::to_string(then->first);
    steps[steps.size() - 3] = std::to_string(then->second);
  }
  steps.insert(steps.end(), {"mouseup", "1"});
  EXPECT_EQ(wait_exit(s, spawn("xdotool", steps), 15s), std::optional<int>(0)) << "xdotool";
  s.pump(800ms);
}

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

    Source text_only;
    GtkWidget* text_window = make_source(text_only);
    s.pump(500ms);
    drag_to(s, x, y);
    gtk_widget_destroy(text_window);
    EXPECT_TRUE(events.empty()) << "a text drag was reported";

    Source files;
    for (const auto& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      files.uris.push_back(uri);
      g_free(uri);
    }
    GtkWidget* file_window = make_source(files);
    s.pump(500ms);
    drag_to(s, x, y);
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
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::DragLeave; }));
    // Files dragged in and out again: enter, then leave, no drop.
    events.clear();
    file_window = make_source(files);
    s.pump(500ms);
    drag_to(s, x, y, std::make_pair(client.x - 100 > 130 ? client.x - 100 : 200, client.y + client.height + 40));
    gtk_widget_destroy(file_window);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, Kind::DragEnter);
    EXPECT_EQ(events.back().kind, Kind::DragLeave);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.kind == Kind::DragDrop; }));

    // The shell took the drop: the engine did not open the file in place of the page.
    EXPECT_EQ(s.eval("return location.href"), "\"" + server.url("/index.html") + "\"");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
