// File drags and drops on a webview, reported as events of its window.
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

// Extends `paths` with the local files among the URIs of a text/uri-list.
std::vector<std::string> file_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  // Null means the selection holds no URI list.
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    // Yields null for URIs that aren't local files, such as web links, and these are skipped.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) paths.push_back(take_string(path));
  }
  g_strfreev(uris);
  return paths;
}

bool offers_uri_list(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  return false;
}

// The ID is zeroed with the removal, since GLib warns when asked to remove a source that no longer
// exists.
void cancel_pending_leave(WindowData* w) {
  if (w->drag_leave_source) {
    g_source_remove(w->drag_leave_source);
    w->drag_leave_source = 0;
  }
}

// Motion doubles as the enter signal, as GTK has no separate one. Until the file list has arrived
// each motion asks for it again; afterwards each one reports a drag-over.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  if (!offers_uri_list(context)) return FALSE;  // not files: the page handles it
  cancel_pending_leave(w);
  // GTK gives logical pixels while events carry physical ones: (100, 50) at scale 2 is reported as
  // (200, 100).
  const double scale = gtk_widget_get_scale_factor(widget);
  w->drag_x = x * scale;
  w->drag_y = y * scale;
  if (!w->drag_entered) {
    // The file list arrives in drag-data-received; enter is reported from there.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    WindowEvent e(WindowEvent::Kind::DragOver);
    e.drag_x = w->drag_x;
    e.drag_y = w->drag_y;
    w->platform->report(*w, e);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// Runs on a later loop turn, unless a motion or drop cancelled it first. The ID is cleared at once
// because returning G_SOURCE_REMOVE destroys the source. A drag whose enter was never reported
// gets no leave either.
gboolean emit_drag_leave(gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  w->drag_leave_source = 0;
  if (w->drag_entered && !w->drag_dropping) {
    w->drag_entered = false;
    w->platform->report(*w, WindowEvent(WindowEvent::Kind::DragLeave));
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  if (!offers_uri_list(context)) return;
  // GTK sends a leave right before every drop; wait a turn to see whether a drop follows.
  cancel_pending_leave(w);
  // The idle source holds a bare pointer to `w`, so it must be cancelled before `w` is freed.
  w->drag_leave_source = g_idle_add(emit_drag_leave, w);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  if (!offers_uri_list(context)) return FALSE;
  cancel_pending_leave(w);
  const double scale = gtk_widget_get_scale_factor(widget);
  w->drag_x = x * scale;
  w->drag_y = y * scale;
  // No enter was reported, so the drop is refused and the source is told that it failed.
  if (!w->drag_entered) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Set before the request, since this flag is what makes `on_drag_data` treat the answer as a
  // drop and not as an enter.
  w->drag_dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Receives the file list for both requests, the one from motion and the one from the drop, and
// tells them apart by `drag_dropping`.
void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
  // Keeps the web view's own handler from also processing this data; other targets returned above
  // and still reach it.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = file_paths(selection);
  if (w->drag_dropping) {
    // Both flags are reset before reporting, so the next drag starts afresh with its own enter.
    w->drag_dropping = false;
    w->drag_entered = false;
    if (!paths.empty()) {
      WindowEvent e(WindowEvent::Kind::DragDrop);
      e.paths = std::move(paths);
      e.drag_x = w->drag_x;
      e.drag_y = w->drag_y;
      w->platform->report(*w, e);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  // Several motions may have requested the list before the first answer; the later answers end
  // here, so enter is reported once per drag.
  if (w->drag_entered || paths.empty()) return;  // a drag without files reports nothing
  w->drag_entered = true;
  WindowEvent e(WindowEvent::Kind::DragEnter);
  e.paths = std::move(paths);
  e.drag_x = w->drag_x;
  e.drag_y = w->drag_y;
  w->platform->report(*w, e);
}

// The handlers receive `w` as a bare pointer, so it must stay valid for as long as `view` can emit
// these signals.
void connect_file_drops(GtkWidget* view, WindowData* w) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), w);
}

}  // namespace kv::platform::gtk
