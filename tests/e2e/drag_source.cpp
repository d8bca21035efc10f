/*
 * Plays the source side of an X file or text drag inside the test process while xdotool moves the
 * real pointer. The caller builds a window around a DragSource, then runs the drag; GTK calls back
 * for the data when the target asks and again when the drag is over. Both callbacks reach the same
 * DragSource through a raw pointer, so it must outlive the window. Its ended flag carries the
 * result from the callback back to the waiting drag_to.
 */
#include "e2e/drag_source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

// After gtest: Xlib defines macros (None, Bool, Status) that collide with its names.
#include <gdk/gdkx.h>

namespace kv::e2e {

namespace {

// Here info is the number given to the target in make_drag_source: 1 for the URI list, 2 for plain
// text.
void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer user) {
  auto* source = static_cast<DragSource*>(user);
  if (info == 1) {
    std::vector<gchar*> list;
    for (auto& u : source->uris) list.push_back(u.data());
    // GTK reads the array up to a null pointer, so the terminator is required. The entries only
    // borrow the characters held in source->uris.
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else {
    gtk_selection_data_set_text(data, "just text", -1);
  }
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) {
  static_cast<DragSource*>(user)->ended = true;
}

// Where drag_to presses, in the source window.
constexpr int kPressX = 60, kPressY = 60;

}  // namespace

std::vector<std::string> file_uris(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    // Needs an absolute path, and returns an escaped string that the caller must free: a space
    // becomes %20.
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    uris.push_back(uri);
    g_free(uri);
  }
  return uris;
}

GtkWidget* make_drag_source(Session& s, DragSource& source) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  std::vector<GtkTargetEntry> targets;
  // Text is offered in either case, so an empty uris leaves it as the only target.
  if (!source.uris.empty()) targets.push_back({const_cast<gchar*>("text/uri-list"), 0, 1});
  targets.push_back({const_cast<gchar*>("text/plain"), 0, 2});
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets.data(), static_cast<gint>(targets.size()),
                      GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &source);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &source);
  gtk_widget_show_all(window);
  // Mapped by the window manager, and placed so that the press lands in it.
  EXPECT_TRUE(s.wait_until([&] {
    // The X window id exists only once the widget is realized, so this check comes before the
    // geometry is asked for.
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN)) return false;
    const auto g = x11::client_geometry(GDK_WINDOW_XID(gdk));
    return g.x <= kPressX && kPressX < g.x + int(g.width) && g.y <= kPressY && kPressY < g.y + int(g.height);
  })) << "the drag source is not on the screen";
  return window;
}

void drag_to(Session& s, DragSource& source, int x, int y, std::optional<std::pair<int, int>> then) {
  // A source can be dragged more than once; without the reset, the end of an earlier drag would
  // satisfy the wait below.
  source.ended = false;
  // The pauses let the loop handle each stage. Moving from (60, 60) to (80, 80) passes GTK's usual
  // drag threshold of 8 pixels while still inside the source window.
  std::vector<std::string> steps = {"mousemove",
                                    std::to_string(kPressX),
                                    std::to_string(kPressY),
                                    "sleep",
                                    "0.3",
                                    "mousedown",
                                    "1",
                                    "sleep",
                                    "0.2",
                                    "mousemove",
                                    "80",
                                    "80",
                                    "sleep",
                                    "0.2",
                                    "mousemove",
                                    "300",
                                    "300",
                                    "sleep",
                                    "0.2",
                                    "mousemove",
                                    std::to_string(x - 10),
                                    std::to_string(y - 10),
                                    "sleep",
                                    "0.3",
                                    "mousemove",
                                    std::to_string(x),
                                    std::to_string(y),
                                    "sleep",
                                    "0.5"};
  if (then) {
    for (auto part : {"mousemove", "", "", "sleep", "0.5"}) steps.push_back(part);
    // The five parts just added end the list, so the two blanks sit fourth and third from the end:
    // with 34 entries, at indexes 30 and 31.
    steps[steps.size() - 4] = std::to_string(then->first);
    steps[steps.size() - 3] = std::to_string(then->second);
  }
  steps.insert(steps.end(), {"mouseup", "1"});
  const pid_t pid = spawn("xdotool", steps);
  std::optional<int> code;
  s.wait_until(
      [&] {
        int status = 0;
        // WNOHANG keeps this from blocking: a stalled loop could not answer the drag messages that
        // xdotool's moves set off.
        if (waitpid(pid, &status, WNOHANG) == pid) code = WEXITSTATUS(status);
        return code.has_value();
      },
      15s);
  EXPECT_EQ(code, std::optional<int>(0)) << "xdotool";
  EXPECT_TRUE(s.wait_until([&] { return source.ended; }, 15s)) << "the drag did not end";
  EXPECT_TRUE(s.round_trip());
}

}  // namespace kv::e2e
