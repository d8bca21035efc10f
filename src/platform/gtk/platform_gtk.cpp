// The Linux backend of the platform seam: GTK 3 windows, WebKitGTK 4.1 webviews, a GLib main loop.
//
// Every GTK and WebKit object is touched on the UI thread only; other threads reach it through
// `post`, which queues an idle source on the default main context (thread-safe in GLib).
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/gtk/gtk_extras.h"
#include "platform/platform.h"
#include "window/download_name.h"

namespace kv::platform {

namespace {

// Owns a GObject reference.
template <typename T>
struct GRef {
  // Null when empty. The constructor and reset adopt a reference that the caller already holds;
  // neither adds one, so a borrowed pointer must not be passed in.
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* adopt) : p(adopt) {}
  // Copying is ruled out because two owners of one reference would release it twice.
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  void reset(T* adopt = nullptr) {
    if (p) g_object_unref(p);
    p = adopt;
  }
  T* get() const { return p; }
};

// Takes over a string allocated by GLib and frees it after copying; null gives an empty string.
std::string take_string(gchar* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// The engine's runtime package on Debian-based systems, named in the missing-runtime dialog.
constexpr const char* kRuntimePackage = "libwebkit2gtk-4.1-0";
constexpr const char* kMissingRuntimeTitle = "Error";
constexpr const char* kMissingRuntimeText =
    "Could not find the WebKitGTK runtime.\n\n"
    "Make sure the package libwebkit2gtk-4.1-0 is installed, or install it with your system's "
    "package manager.\n\n"
    "The web content process (WebKitWebProcess) could not be found or started.";

// The page posts text with window.webkit.messageHandlers.ipc.postMessage(text).
constexpr const char* kMessageHandlerName = "ipc";

// run_task, idle_once and delete_task work on one std::function on the heap. GLib calls idle_once,
// its result ends the source, and ending the source calls delete_task. A source removed before it
// ran is cleaned up by the same route.
void run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
}

gboolean idle_once(gpointer data) {
  run_task(data);
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Queues `task` on the UI thread's main context; safe from any thread.
void post_to_ui(std::function<void()> task) {
  // Default priority rather than idle priority, so posted tasks are not held back by redrawing.
  // Tasks of equal priority run in the order in which they were posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, idle_once, new std::function<void()>(std::move(task)), delete_task);
}

// Goes by the end of the name, ignoring case: "Adwaita-dark" and "Adwaita:dark" are dark, a name
// that merely contains "dark" is not.
bool theme_name_is_dark(const char* name) {
  if (!name) return false;
  std::string s(name);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.size() >= 5 && (s.ends_with("-dark") || s.ends_with(":dark"));
}

// Either sign is enough for dark: the application preference or the theme's name. Without
// settings, as when there is no display, the answer is light.
Theme read_system_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  // g_object_get hands out a copy of the string, which has to be freed; the last null ends the
  // argument list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const bool dark = prefer_dark || theme_name_is_dark(theme_name);
  g_free(theme_name);
  return dark ? Theme::Dark : Theme::Light;
}

// GDK gives monitor geometry in logical pixels with a whole-number scale, and the seam wants
// device pixels: 1920 by 1080 at scale 2 becomes 3840 by 2160. The origin is scaled in the same
// way.
Monitor to_monitor(GdkMonitor* m) {
  Monitor out;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{{r.x * scale, r.y * scale},
                        {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
  };
  // The model may be unknown and null, which std::string must not be given.
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.rect = physical(geometry);
  out.work_area = physical(work);
  out.scale_factor = scale;
  return out;
}

// Extends `paths` with the local files among the URIs of a text/uri-list.
std::vector<std::string> file_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  // Null when the selection holds no URI list; the result is then empty.
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    // Gives null for a URI that is not a local file, so a dragged web link is left out while files
    // next to it are kept.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) paths.push_back(take_string(path));
  }
  g_strfreev(uris);
  return paths;
}

// Tells a file drag from other drags before any data is fetched. The target list belongs to the
// drag context and is not freed here.
bool offers_uri_list(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  return false;
}

// The folder that holds WebKit's helper processes, next to the library that this program loaded.
std::optional<std::filesystem::path> web_process_path() {
  // dladdr names the library file that webkit_web_view_new was loaded from. With
  // "/usr/lib/libwebkit2gtk-4.1.so.0" the result is "/usr/lib/webkit2gtk-4.1/WebKitWebProcess".
  // The path is only put together here; create_webview checks that it can be executed.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) || !info.dli_fname) return std::nullopt;
  return std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1" / "WebKitWebProcess";
}

class GtkPlatform;

// The record of one top-level window, owned by the platform's map. GTK handlers and the pending
// leave source hold it as a raw pointer, so both have to be taken off before it is freed;
// on_window_destroyed does that.
struct WindowData {
  GtkPlatform* platform = nullptr;
  WindowId id = 0;
  GtkWidget* window = nullptr;
  WindowEventHandler on_event;
  std::optional<WebviewId> webview;
  // Last values reported, so that on_configure can tell what changed. The position is optional,
  // which makes the first configure event report a move wherever the window is.
  PhysicalSize last_size;
  std::optional<PhysicalPosition> last_position;
  Theme last_theme = Theme::Light;
  // File drags over the webview: entered once the file list has been read; the leave that GTK
  // sends before every drop is reported only if no drop follows.
  bool drag_entered = false;
  // True from the drop until its file list arrives. It tells on_drag_data that the list belongs to
  // a drop and not to an enter.
  bool drag_dropping = false;
  // The latest pointer position, already multiplied by the scale. It is kept because the file list
  // arrives later, in a handler that does not use the coordinates it is given.
  double drag_x = 0, drag_y = 0;
  // Id of the idle source that will report the leave, 0 when none is waiting.
  guint drag_leave_source = 0;
};

// The record of one webview, owned by the platform's map and used as raw user data by the view's
// and the content manager's signals. release_webview disconnects these before the record goes.
struct WebviewData {
  GtkPlatform* platform = nullptr;
  WebviewId id = 0;
  WindowId window = 0;
  WebKitWebView* view = nullptr;  // owned by its window (container child)
  GRef<WebKitWebContext> context;
  GRef<WebKitUserContentManager> content;
  // A copy, because the callbacks in it are called long after create_webview has returned.
  WebviewOptions options;
  std::filesystem::path download_directory;
  bool loaded_once = false;
};

// User data of a custom scheme on a web context. Looked up by id so a request that arrives after
// the webview is gone is answered with nothing instead of touching freed state.
struct SchemeEntry {
  GtkPlatform* platform;
  WebviewId webview;
  SchemeHandler handler;
};

std::atomic<bool> g_gtk_ready{false};

// Ids are unique across platforms in one process, so state that the engine may still hold after
// a platform is gone (a web context, a running download) can be checked against what is live.
// Both sets are touched on the UI thread only.
std::uint64_t g_next_id = 1;
std::set<WebviewId> g_live_webviews;
std::set<std::string> g_reserved_downloads;  // destinations of downloads still running
std::map<WebviewId, std::vector<WebKitURISchemeRequest*>> g_parked_requests;  // unanswered on purpose

// Owns the windows and webviews and finds them by id. The methods that take an id look it up
// first; an unknown one leads to a default value, a failure or no action, so an id may be used
// after its object has gone.
class GtkPlatform final : public Platform {
 public:
  GtkPlatform() = default;
  ~GtkPlatform() override;

  int run(std::function<void()> on_ready) override;
  void post(std::function<void()> task) override;
  void quit(int exit_code) override;

  Result<WindowId> create_window(const WindowOptions& options, WindowEventHandler on_event) override;
  void destroy_window(WindowId window) override;
  PhysicalSize inner_size(WindowId window) override;
  PhysicalSize outer_size(WindowId window) override;
  PhysicalPosition inner_position(WindowId window) override;
  PhysicalPosition outer_position(WindowId window) override;
  double scale_factor(WindowId window) override;
  std::optional<Monitor> current_monitor(WindowId window) override;

  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  FrameExtents standard_frame_extents() override;
  PhysicalPosition cursor_position() override;
  Theme system_theme() override { return read_system_theme(); }

  Result<WebviewId> create_webview(WindowId window, const WebviewOptions& options) override;
  void destroy_webview(WebviewId webview) override;
  void evaluate_script(WebviewId webview, std::string script) override;
  void navigate(WebviewId webview, const std::string& url) override;

  std::optional<std::filesystem::path> known_folder(KnownFolder folder) override;
  std::filesystem::path temp_dir() override { return g_get_tmp_dir(); }
  bool random_bytes(std::span<std::uint8_t> out) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  Result<void> show_notification(const Notification& notification) override;
  void show_error_dialog(const ErrorDialog& dialog) override;

  // The pointer is borrowed from the map and is null for an unknown id; it must not be kept past
  // the removal of the window.
  WindowData* window_data(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  WebviewData* webview_data(WebviewId id) {
    auto it = webviews_.find(id);
    return it == webviews_.end() ? nullptr : it->second.get();
  }

  // Native occurrences, from the GTK signal handlers below.
  void report(WindowData& w, const WindowEvent& event) {
    // Once the destructor has begun nothing is reported, so tearing down the windows does not call
    // back into a shell that is going away itself.
    if (!shutting_down_ && w.on_event) w.on_event(w.id, event);
  }
  void on_window_destroyed(WindowData* w);
  void on_theme_changed();

 private:
  // `destroy_widget` is false when GTK is already destroying the window, which takes the view with
  // it.
  void release_webview(WebviewId id, bool destroy_widget);

  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
  bool shutting_down_ = false;
  std::map<WindowId, std::unique_ptr<WindowData>> windows_;
  std::map<WebviewId, std::unique_ptr<WebviewData>> webviews_;
  std::optional<FrameExtents> frame_extents_;
  // Posted tasks hold copies of this pointer, so the flag outlives the platform and can still be
  // read when a late task runs.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Ids of the two settings handlers connected by run, 0 while not connected. The destructor needs
  // them because the settings object outlives the platform.
  gulong theme_handlers_[2] = {0, 0};
};

// ---- Window signal handlers ------------------------------------------------------------------

double window_scale(GtkWidget* window) { return gtk_widget_get_scale_factor(window); }

// Uses the GDK window once the widget is realized and GTK's own idea of the size before that, then
// converts logical to device pixels.
PhysicalSize physical_inner(GtkWidget* window) {
  const int scale = gtk_widget_get_scale_factor(window);
  int w = 0, h = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(window)) {
    w = gdk_window_get_width(gdk);
    h = gdk_window_get_height(gdk);
  } else {
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  }
  return {static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

// Outer rectangle, frame included, as the window manager reports it.
PhysicalRect physical_outer(GtkWidget* window) {
  const int scale = gtk_widget_get_scale_factor(window);
  GdkRectangle r{0, 0, 0, 0};
  // Before the window is realized there is no frame to measure, so the result falls back to GTK's
  // position and size without a frame.
  if (GdkWindow* gdk = gtk_widget_get_window(window)) {
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
  }
  return {{r.x * scale, r.y * scale},
          {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
}

// GTK sends the same event for moves and resizes, and also when neither value differs. Each is
// compared with the last one reported, so the shell hears of real changes only. FALSE lets GTK's
// own handling go on.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  const auto size = physical_inner(widget);
  if (size != w->last_size) {
    w->last_size = size;
    WindowEvent e(WindowEvent::Kind::Resized);
    e.size = size;
    w->platform->report(*w, e);
  }
  const auto position = physical_outer(widget).position;
  if (!w->last_position || *w->last_position != position) {
    w->last_position = position;
    WindowEvent e(WindowEvent::Kind::Moved);
    e.position = position;
    w->platform->report(*w, e);
  }
  return FALSE;
}

// Reached when the user asks to close the window. If this returned FALSE, GTK would go on to
// destroy the window by itself.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  w->platform->report(*w, WindowEvent(WindowEvent::Kind::CloseRequested));
  return TRUE;  // the shell decides whether to destroy
}

// Serves both the focus-in and the focus-out signal; `event->in` tells them apart.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  WindowEvent e(WindowEvent::Kind::Focused);
  e.focused = event->in;
  w->platform->report(*w, e);
  return FALSE;
}

// Sends the new physical size along, as it changes with the scale: 800 logical pixels are 800 at
// scale 1 and 1600 at scale 2. `last_size` is left alone, so the next configure event still
// reports the resize.
void on_scale(GObject* object, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  WindowEvent e(WindowEvent::Kind::ScaleChanged);
  e.scale_factor = window_scale(GTK_WIDGET(object));
  e.size = physical_inner(GTK_WIDGET(object));
  w->platform->report(*w, e);
}

// Destruction passes through here whether it began with destroy_window or inside GTK, so the
// record is removed in one place.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  w->platform->on_window_destroyed(w);
}

// ---- File drag and drop on the webview -------------------------------------------------------

void cancel_pending_leave(WindowData* w) {
  // The id is cleared along with the source, because removing the same source a second time makes
  // GLib log an error.
  if (w->drag_leave_source) {
    g_source_remove(w->drag_leave_source);
    w->drag_leave_source = 0;
  }
}

// Runs for each pointer move of a drag over the webview. Until the file list has arrived it asks
// for the list, and from then on it reports DragOver. Several requests may be on their way at
// once; on_drag_data ignores the answers after the first. TRUE claims the drag, so the engine does
// not handle it as well.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  if (!offers_uri_list(context)) return FALSE;  // not files: the page handles it
  // A move after a leave shows that the drag is still here, so the waiting leave must not be
  // reported.
  cancel_pending_leave(w);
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
  // The drag source waits for this answer to each move; it offers a copy and so allows a drop.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_drag_leave(gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  // Cleared first, because returning G_SOURCE_REMOVE ends this source and its id must not be
  // removed again later.
  w->drag_leave_source = 0;
  // A drag that was never reported as entered leaves in silence, so the shell sees enter and leave
  // in pairs.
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
  // The idle source has low priority and runs in a later turn of the loop. A drop that follows
  // directly gets to on_drag_drop first, which cancels it.
  w->drag_leave_source = g_idle_add(emit_drag_leave, w);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  if (!offers_uri_list(context)) return FALSE;
  cancel_pending_leave(w);
  const double scale = gtk_widget_get_scale_factor(widget);
  w->drag_x = x * scale;
  w->drag_y = y * scale;
  // Either the file list has not arrived yet or it held no files. The shell has seen no enter, so
  // the drop is turned down, and the source is told that it failed.
  if (!w->drag_entered) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Set before the request, as the answer is told apart by this flag. The list is fetched again
  // because the one received on enter was passed on to the shell and not kept.
  w->drag_dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  // Data of other types belongs to the engine's own drag handling and passes through untouched.
  if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
  // Keeps the engine's own handler for this signal from taking in the same file list, which would
  // let the page act on the files too.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = file_paths(selection);
  // The answer to a drop. Both flags are reset before the report, so the next drag starts afresh.
  // The drag is finished even when the list is empty, because the source waits for that; FALSE for
  // the delete argument says the files were not moved.
  if (w->drag_dropping) {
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
  if (w->drag_entered || paths.empty()) return;  // a drag without files reports nothing
  // From here on motion events report DragOver and a leave is worth reporting.
  w->drag_entered = true;
  WindowEvent e(WindowEvent::Kind::DragEnter);
  e.paths = std::move(paths);
  e.drag_x = w->drag_x;
  e.drag_y = w->drag_y;
  w->platform->report(*w, e);
}

// Pinch zoom is the only zoom gesture the engine has on its own; it is swallowed when zoom is off.
gboolean swallow_pinch(GtkWidget*, GdkEvent* event, gpointer) {
  return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

// ---- Webview signal handlers -----------------------------------------------------------------

WebviewData* webview_of(WebKitWebView* view) {
  // The pointer is attached in create_webview and cleared in release_webview, so a view that
  // outlives its record gives null and not a dangling pointer.
  if (!view) return nullptr;
  return static_cast<WebviewData*>(g_object_get_data(G_OBJECT(view), "kv-webview"));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  // A redirect has no stage of its own; the load it belongs to goes on to be committed or to
  // finish.
  if (event == WEBKIT_LOAD_REDIRECTED) return;
  if (event == WEBKIT_LOAD_FINISHED) v->loaded_once = true;
  const char* uri = webkit_web_view_get_uri(view);
  // The engine also sends its finished event after a load has failed, so Finished means that
  // loading has ended, not that it succeeded.
  const auto stage = event == WEBKIT_LOAD_STARTED     ? PageLoad::Stage::Started
                     : event == WEBKIT_LOAD_COMMITTED ? PageLoad::Stage::Committed
                                                      : PageLoad::Stage::Finished;
  PageLoad load{stage, uri ? uri : ""};
  if (v->options.on_page_load) v->options.on_page_load(v->id, load);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no new windows: the request is dropped and the page stays where it is
}

void on_page_close(WebKitWebView*, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (!v->options.on_page_close) return;
  // Not from inside the engine's own signal: the handler destroys this very webview.
  const auto id = v->id;
  // The id and the callback are copied because the record may be gone by the time the task runs.
  // The platform's post drops the task if the platform has gone as well.
  auto callback = v->options.on_page_close;
  v->platform->post([callback, id] { callback(id); });
}

// The 4.1 API hands over a WebKitJavascriptResult (the JSCValue itself comes with the 6.0 API).
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (!v->options.on_message) return;
  // Borrowed from `result`, so it is not released here.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A string is passed on as it is and any other value as JSON: posting {a: 1} arrives as {"a":1}.
  std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value))
                                                : take_string(jsc_value_to_json(value, 0));
  // WebKitGTK does not say which frame posted; the handler exists in every frame, so this is the
  // top-level page's URL and callers must not trust it as the sender's origin for sub-frames.
  const char* uri = webkit_web_view_get_uri(v->view);
  v->options.on_message(v->id, std::move(text), uri ? uri : "");
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  // The end of the process is written to stderr and nothing more: the webview's record and id stay
  // as they are, and FALSE lets other handlers run.
  std::cerr << "web content process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated") << ")\n";
  (void)v;
  return FALSE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  // Null when the download has no view or its webview has been released; the user's download
  // folder is then used, and the home folder if there is none.
  auto* v = webview_of(webkit_download_get_web_view(download));
  std::filesystem::path directory;
  if (v) directory = v->download_directory;
  if (directory.empty()) {
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    directory = d ? d : g_get_home_dir();
  }
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  auto& reserved = g_reserved_downloads;
  // A name counts as taken when a running download has claimed it or something exists at the path.
  // symlink_status does not follow links, so a link that points nowhere still counts. A path that
  // cannot be examined also counts as taken.
  const auto path = kv::unique_download_path(directory, kv::safe_download_name(suggested ? suggested : ""),
                                             [&](const std::filesystem::path& p) {
                                               return reserved.count(p.string()) > 0 ||
                                                      std::filesystem::symlink_status(p, ec).type() !=
                                                          std::filesystem::file_type::not_found;
                                             });
  // Claimed at once, as the file may not be on disk yet: a second "a.pdf" started right after the
  // first must see that the name is in use.
  reserved.insert(path.string());
  // The path is kept on the download itself so that release_download can find its claim again;
  // GLib frees the copy together with the download.
  g_object_set_data_full(G_OBJECT(download), "kv-destination", g_strdup(path.c_str()), g_free);
  // Should a file appear at the path after the check above, the download fails and the file is
  // left as it is.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

// Gives the name back when the download ends. There is no destination if the download ended before
// one was chosen, and erasing a name that is already gone does nothing, so it may run for both
// "failed" and "finished".
void release_download(WebKitDownload* download, gpointer) {
  if (auto* dest = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "kv-destination")))
    g_reserved_downloads.erase(dest);
}

// The "failed" signal passes an error between the download and the user data, so release_download
// cannot be connected to it directly.
void on_download_failed(WebKitDownload* download, GError*, gpointer data) { release_download(download, data); }

// The handlers are given no platform or webview pointer, because a download may go on after both
// have gone. They work with the process-wide set and look the webview up through the download.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(release_download), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

void on_theme_notify(GObject*, GParamSpec*, gpointer data) { static_cast<GtkPlatform*>(data)->on_theme_changed(); }

// ---- Custom schemes --------------------------------------------------------------------------

SchemeRequest read_request(WebKitURISchemeRequest* request) {
  // Everything is copied into plain values, so the handler can keep the request or pass it to
  // another thread without touching an engine object.
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.url = webkit_uri_scheme_request_get_uri(request);
  // The engine may give no headers at all, and then the list stays empty.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    std::uint8_t buffer[16384];
    for (;;) {
      // Reads blocks of up to 16384 bytes until the stream gives 0 at its end or a negative value
      // on an error. With full blocks a body of 40000 bytes takes reads of 16384, 16384 and 7232.
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      out.body.insert(out.body.end(), buffer, buffer + n);
    }
    g_object_unref(body);
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // The body is copied into a GBytes, which the stream keeps alive while the engine reads from it,
  // so `response` may go once this returns.
  auto* bytes_copy = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes_copy);
  g_bytes_unref(bytes_copy);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The engine has a separate setter for the content type, so this header is applied there as
    // well as being listed. Header names are compared without regard to case, as HTTP requires.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

// One engine request until it is answered. A request that its handler drops without an answer
// (a call that is refused in silence) stays pending for the page, parked until its webview goes.
struct PendingRequest {
  // Takes over the reference that on_scheme_request added. Copying is deleted, because a second
  // copy would dispose of the same request again.
  PendingRequest(WebKitURISchemeRequest* r, WebviewId w) : request(r), webview(w) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    // Gets here when the last copy of the responder is dropped, possibly on another thread. The
    // rest is therefore posted: the live set and the parked map belong to the UI thread.
    if (answered) return;
    // Copies the two values, since this object is gone by the time the task runs.
    post_to_ui([request = request, webview = webview] {
      if (g_live_webviews.count(webview))
        g_parked_requests[webview].push_back(request);
      else
        g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request;
  WebviewId webview;
  // Set with an exchange, so of two answers given at once from different threads just one goes
  // out, and the destructor then leaves the request alone.
  std::atomic<bool> answered{false};
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  if (!g_live_webviews.count(entry->webview)) {
    // The engine keeps a context a little longer than its webview; its handler is gone.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the webview is gone");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // This reference keeps the request alive until an answer has been sent, or until its parked
  // entry is released with the webview.
  g_object_ref(request);
  auto pending = std::make_shared<PendingRequest>(request, entry->webview);
  // The handler may answer from any thread; the engine is only touched on the UI thread.
  SchemeResponder respond = [pending](SchemeResponse response) {
    if (pending->answered.exchange(true)) return;
    // The response is moved once into shared storage, so copying the posted function does not copy
    // the body.
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    post_to_ui([request = pending->request, shared] {
      finish_request(request, *shared);
      g_object_unref(request);
    });
  };
  // The handler may answer before it returns, later, or never. If it lets go of the responder
  // without calling it, the PendingRequest destructor parks the request.
  entry->handler(entry->webview, read_request(request), std::move(respond));
}

// The web context calls this when it lets go of the scheme registration, which may be after the
// webview has been released.
void delete_scheme_entry(gpointer data) { delete static_cast<SchemeEntry*>(data); }

// ---- Script evaluation -----------------------------------------------------------------------

void discard_evaluation(GObject* object, GAsyncResult* result, gpointer) {
  // The result must be collected even though nobody wants it: the value or error handed over here
  // is owned by the caller and has to be freed. A script error is dropped without a report.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

// Carries the callback through the engine's untyped user data; created in call_async_javascript
// and deleted in finish_async_call.
struct AsyncCall {
  std::function<void(bool, std::string)> done;
};

void finish_async_call(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  // Set when the script throws or its promise is rejected, and when the call itself fails.
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    call->done(false, message);
    return;
  }
  // Stays "null" for undefined and for a value that has no JSON form, so `done` is given JSON text
  // whenever it is told of success.
  std::string json = "null";
  if (value && !jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text) json = take_string(text);
  }
  if (value) g_object_unref(value);
  call->done(true, json);
}

// ---- Frame extents ---------------------------------------------------------------------------

// Asks the window manager which frame it would put around a normal decorated window, before any
// window is shown: _NET_REQUEST_FRAME_EXTENTS on an unmapped probe window, answered by setting
// _NET_FRAME_EXTENTS on it. Without a window manager that supports it there is no frame.
FrameExtents query_frame_extents() {
  // The default value is the answer for each case below in which no frame can be found out.
  FrameExtents extents;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return extents;
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return extents;
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Realizing creates the X window without mapping it, so the request has a window id to name and
  // nothing appears on screen.
  gtk_widget_realize(probe);
  GdkWindow* gdk = gtk_widget_get_window(probe);
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = request;
  event.xclient.format = 32;
  // The request goes to the root window with these two masks, which is how a client message
  // reaches the window manager.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Xlib buffers what it sends; flushing makes the request leave before the polling starts.
  XFlush(display);
  // The answer is a property change on the server; poll it for at most half a second.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // An X error while reading the property would by default end the program; the trap makes it
    // just another failed attempt.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    const int status = XGetWindowProperty(display, xid, property, 0, 4, False, XA_CARDINAL, &type, &format,
                                          &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (status == Success && data && count == 4 && format == 32) {
      // Xlib hands out 32-bit items as an array of long, which is 8 bytes wide on 64-bit Linux, so
      // reading them as 32-bit integers would give wrong values. The order is left, right, top,
      // bottom.
      const auto* v = reinterpret_cast<const long*>(data);
      extents = {static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[2]),
                 static_cast<std::int32_t>(v[3])};
      XFree(data);
      break;
    }
    // Data may be allocated even when its type or count is not what is wanted, so it is freed
    // before the next attempt.
    if (data) XFree(data);
    g_usleep(5000);
  }
  gtk_widget_destroy(probe);
  return extents;
}

// ---- GtkPlatform -----------------------------------------------------------------------------

GtkPlatform::~GtkPlatform() {
  // Events and queued tasks are silenced first, so that nothing below calls back into the shell.
  // Webviews go before windows, because destroying a window takes its view along.
  shutting_down_ = true;
  *alive_ = false;
  GtkSettings* settings = gtk_settings_get_default();
  for (gulong& h : theme_handlers_)
    if (h && settings) g_signal_handler_disconnect(settings, h);
  // The ids are copied out first, as release_webview and destroy_window remove entries from the
  // maps that would otherwise be walked.
  std::vector<WebviewId> views;
  for (const auto& [id, v] : webviews_) views.push_back(id);
  for (auto id : views) release_webview(id, true);
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  for (auto id : ids) destroy_window(id);
  if (loop_) g_main_loop_unref(loop_);
}

// Blocks until quit is called and returns its code. `on_ready` is posted, not called, so it runs
// from inside the loop.
int GtkPlatform::run(std::function<void()> on_ready) {
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  GtkSettings* settings = gtk_settings_get_default();
  // Connected the first time only, so a second run does not report each theme change twice.
  if (settings && !theme_handlers_[0]) {
    theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_notify), this);
    theme_handlers_[1] =
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_notify), this);
  }
  post(std::move(on_ready));
  // A quit that came before the loop existed has only set the flag, and GLib does not remember a
  // quit sent to a loop that is not running. Without this check such a request would be lost.
  if (!quit_requested_) g_main_loop_run(loop_);
  return exit_code_;
}

// A task that is still queued when this platform goes away (a later loop in the same process may
// run it) is dropped: what it refers to is gone.
void GtkPlatform::post(std::function<void()> task) {
  // Captures the shared flag by value and not the platform, so the check still works after the
  // platform has been deleted.
  post_to_ui([alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
}

void GtkPlatform::quit(int exit_code) {
  if (quit_requested_.exchange(true)) return;  // the first exit request wins
  // Stored before the loop is told to stop, so that run finds it when the loop returns.
  exit_code_ = exit_code;
  if (loop_) g_main_loop_quit(loop_);
}

// Builds the window completely before it is shown, so that size, position and decorations hold
// from its first appearance. The record is tied to the widget by signals and removed when the
// widget is destroyed.
Result<WindowId> GtkPlatform::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  auto data = std::make_unique<WindowData>();
  data->platform = this;
  data->id = g_next_id++;
  data->on_event = std::move(on_event);
  data->last_theme = read_system_theme();

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return fail("could not create a window");
  GtkWindow* window = GTK_WINDOW(widget);
  data->window = widget;
  gtk_window_set_title(window, options.title.c_str());

  // Sizes arrive in physical pixels; GTK works in logical ones (device pixels / scale).
  auto primary = primary_monitor();
  // The window is on no monitor yet, so the primary monitor's scale is used. At scale 2 a width of
  // 1000 becomes 500 and one of 1001 becomes 501, as halves are rounded up.
  const double scale = primary ? primary->scale_factor : 1.0;
  auto logical = [scale](double v) { return static_cast<int>(std::lround(v / scale)); };

  // An icon without exactly four bytes per pixel is passed over and the window is made without it.
  // The pixels are copied, so the options need not outlive this call.
  if (options.icon && options.icon->width && options.icon->height &&
      options.icon->rgba.size() == std::size_t(options.icon->width) * options.icon->height * 4) {
    GBytes* bytes = g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(options.icon->width),
                                                  int(options.icon->height), int(options.icon->width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  gtk_window_set_default_size(window, logical(options.inner_size.width), logical(options.inner_size.height));
  GdkGeometry geometry{};
  // The flags say which fields of `geometry` are filled in. Both limits go out in one call,
  // because a second call would replace the hints of the first.
  int hints = 0;
  if (options.min_inner_size) {
    geometry.min_width = logical(options.min_inner_size->width);
    geometry.min_height = logical(options.min_inner_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (options.max_inner_size) {
    geometry.max_width = logical(options.max_inner_size->width);
    geometry.max_height = logical(options.max_inner_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (options.position) {
    // North-west gravity: the position is that of the frame's top-left corner (outer position).
    gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(window, logical(options.position->x), logical(options.position->y));
  }
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_deletable(window, options.closable);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, options.focus);
  if (options.maximized) gtk_window_maximize(window);
  if (options.fullscreen) gtk_window_fullscreen(window);

  // Stays valid when `data` is moved into the map below, since the record itself does not move.
  WindowData* w = data.get();
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), w);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), w);
  // Stored before the window is shown: showing it raises events, and a handler that calls back
  // with this id has to find the window.
  windows_[w->id] = std::move(data);

  if (options.visible) {
    gtk_widget_show(widget);
    if (options.focus) gtk_window_present(window);
  }
  return w->id;
}

void GtkPlatform::on_window_destroyed(WindowData* w) {
  const WindowId id = w->id;
  // The waiting idle source holds `w` as a raw pointer and must not run after the record is freed.
  cancel_pending_leave(w);
  if (w->webview) release_webview(*w->webview, false);  // the widget goes with its window
  // Tearing the window down may still raise focus or configure signals; the record goes now.
  g_signal_handlers_disconnect_by_data(w->window, w);
  // Takes the record out of the map but keeps it alive to the end of this method. Lookups by this
  // id already fail while Destroyed is being reported.
  auto node = windows_.extract(id);
  if (node.empty()) return;
  // Reported last: the handler may quit the loop or drop every reference to this window.
  report(*node.mapped(), WindowEvent(WindowEvent::Kind::Destroyed));
}

void GtkPlatform::destroy_window(WindowId window) {
  auto* w = window_data(window);
  if (!w) return;
  gtk_widget_destroy(w->window);  // "destroy" reports Destroyed and removes the record
}

PhysicalSize GtkPlatform::inner_size(WindowId window) {
  auto* w = window_data(window);
  return w ? physical_inner(w->window) : PhysicalSize{};
}

PhysicalSize GtkPlatform::outer_size(WindowId window) {
  auto* w = window_data(window);
  return w ? physical_outer(w->window).size : PhysicalSize{};
}

PhysicalPosition GtkPlatform::inner_position(WindowId window) {
  auto* w = window_data(window);
  if (!w) return {};
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Without a GDK window the content has no known origin yet, so the outer position stands in for
  // it.
  if (!gdk) return physical_outer(w->window).position;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int scale = gtk_widget_get_scale_factor(w->window);
  return {x * scale, y * scale};
}

PhysicalPosition GtkPlatform::outer_position(WindowId window) {
  auto* w = window_data(window);
  return w ? physical_outer(w->window).position : PhysicalPosition{};
}

double GtkPlatform::scale_factor(WindowId window) {
  auto* w = window_data(window);
  return w ? window_scale(w->window) : 1.0;
}

// An unknown or not yet realized window is on no monitor, and the primary one is given in its
// place.
std::optional<Monitor> GtkPlatform::current_monitor(WindowId window) {
  auto* w = window_data(window);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  if (!gdk) return primary_monitor();
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (!m) return primary_monitor();
  return to_monitor(m);
}

std::vector<Monitor> GtkPlatform::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(to_monitor(m));
  return out;
}

std::optional<Monitor> GtkPlatform::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor, as happens on Wayland; the first one in the list is
  // then used.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return to_monitor(m);
}

FrameExtents GtkPlatform::standard_frame_extents() {
  // Asked once per platform, because the query may wait up to half a second for the window
  // manager. A result without a frame is kept as well.
  if (!frame_extents_) frame_extents_ = query_frame_extents();
  return *frame_extents_;
}

PhysicalPosition GtkPlatform::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The pointer position is in logical pixels of the whole desktop; the scale of the monitor under
  // it turns it into device pixels, or 1 if there is no such monitor.
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return {x * scale, y * scale};
}

// The ids are copied and looked up again because a handler may open or close windows during the
// loop. Both theme settings lead here, and comparing with `last_theme` keeps one switch from being
// reported twice to a window.
void GtkPlatform::on_theme_changed() {
  const Theme theme = read_system_theme();
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  for (auto id : ids) {
    auto* w = window_data(id);
    if (!w || w->last_theme == theme) continue;
    w->last_theme = theme;
    WindowEvent e(WindowEvent::Kind::ThemeChanged);
    e.theme = theme;
    report(*w, e);
  }
}

// Sets up a data store, a web context, a content manager and settings, creates the view from them,
// and starts the load last. A window hosts at most one webview. Failures leave no record behind,
// because the maps are changed only near the end.
Result<WebviewId> GtkPlatform::create_webview(WindowId window, const WebviewOptions& options) {
  auto* w = window_data(window);
  if (!w) return fail("no such window");
  if (w->webview) return fail("the window already hosts a webview");

  const auto helper = web_process_path();
  // Checked before the engine is used, so that a missing helper process gives the user an
  // explanation and the caller an error, not a view that stays empty.
  if (!helper || access(helper->c_str(), X_OK) != 0) {
    show_error_dialog({kMissingRuntimeTitle, kMissingRuntimeText, std::nullopt});
    return fail(std::string("could not find the WebKitGTK runtime (") + kRuntimePackage + ")");
  }

  auto data = std::make_unique<WebviewData>();
  // Used for the signal handlers and still valid after `data` is moved into the map.
  WebviewData* v = data.get();
  v->platform = this;
  v->id = g_next_id++;
  v->window = window;
  v->options = options;
  v->download_directory = options.download_directory;

  WebKitWebsiteDataManager* manager = nullptr;
  if (options.incognito) {
    // An ephemeral store keeps cookies and caches in memory, so the data and cache directories are
    // not used.
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::error_code ec;
    std::filesystem::create_directories(options.data_directory, ec);
    // No engine object exists at this point, so returning needs no clean-up beyond the record.
    if (ec) return fail(ec.message() + ": " + options.data_directory.string());
    if (!options.cache_directory.empty()) std::filesystem::create_directories(options.cache_directory, ec);
    // Without a directory of its own the cache goes into "cache" below the data directory.
    const auto cache = options.cache_directory.empty() ? options.data_directory / "cache" : options.cache_directory;
    manager = webkit_website_data_manager_new("base-data-directory", options.data_directory.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    // Without a persistent store cookies live only as long as the process.
    const auto cookies = options.data_directory / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // Each webview gets its own context, so schemes, cookies and downloads are set up per webview.
  // The context holds the data manager, and the local reference can go.
  v->context.reset(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  WebKitWebContext* context = v->context.get();
  // The engine requires this before the context starts its first web process, which is why it
  // comes ahead of creating the view.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : options.schemes) {
    // Secure, so an https page may reach it without mixed-content blocking; CORS-enabled, so
    // fetch works. Never "local": that would block fetch from web origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The context owns the entry and frees it with delete_scheme_entry. The entry holds the
    // webview's id, which on_scheme_request checks, because the context can outlive the record.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new SchemeEntry{this, v->id, handler}, delete_scheme_entry);
  }

  v->content.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = v->content.get();
  // The scripts run at document start, ahead of the page's own. An empty world name means the
  // page's own world; a named world sees the same document but has separate JavaScript globals.
  for (const auto& script : options.document_scripts) {
    const auto frames =
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* user_script =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(),
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // The manager has taken its own reference.
    webkit_user_script_unref(user_script);
  }
  // Connected before the handler is registered, so no early message is lost. The part after "::"
  // must be the same as kMessageHandlerName, or the signal never arrives.
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), v);
  if (options.message_world.empty())
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandlerName);
  else
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandlerName,
                                                                          options.message_world.c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, options.javascript);
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  // Autoplay is controlled in two places, this setting and the website policy below; both follow
  // the same option so that they do not contradict each other.
  webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", options.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);

  // The context, the content manager and the website policies can only be given while the view is
  // being constructed, hence g_object_new with properties and no later setters.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  if (!widget) {
    show_error_dialog({kMissingRuntimeTitle, kMissingRuntimeText, std::nullopt});
    return fail("the web engine could not be started");
  }
  v->view = WEBKIT_WEB_VIEW(widget);
  // Lets code that has only the view, such as a download handler, find the record through
  // webview_of.
  g_object_set_data(G_OBJECT(widget), "kv-webview", v);
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), v);
  g_signal_connect(widget, "create", G_CALLBACK(on_create), v);
  g_signal_connect(widget, "close", G_CALLBACK(on_page_close), v);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), v);
  if (!options.zoom_hotkeys) g_signal_connect(widget, "event", G_CALLBACK(swallow_pinch), v);
  // These handlers are given the window's record, because that is where the drag state lives.
  // release_webview therefore disconnects by both pointers. With the option off, the engine deals
  // with drags by itself.
  if (options.drag_drop) {
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), w);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data), w);
  }

  // The container takes over the view's floating reference, so from here on the window owns the
  // widget.
  gtk_container_add(GTK_CONTAINER(w->window), widget);
  gtk_widget_show(widget);
  w->webview = v->id;
  // Must come before the load: on_scheme_request turns away ids that are not in this set, and the
  // first page may itself use a custom scheme.
  g_live_webviews.insert(v->id);
  webviews_[v->id] = std::move(data);
  if (!options.url.empty()) webkit_web_view_load_uri(v->view, options.url.c_str());
  return v->id;
}

// Used for a single webview, for a window going away and for the platform's end. The record leaves
// the map at once but stays alive to the end of this method; a second call with the same id finds
// nothing and returns.
void GtkPlatform::release_webview(WebviewId id, bool destroy_widget) {
  auto node = webviews_.extract(id);
  if (node.empty()) return;
  WebviewData* v = node.mapped().get();
  g_live_webviews.erase(id);
  // Requests left without an answer on purpose are let go together with their webview.
  if (auto parked = g_parked_requests.extract(id))
    for (auto* request : parked.mapped()) g_object_unref(request);
  // Frees the slot, so the window can host a new webview. The window itself may already be gone.
  if (auto* w = window_data(v->window); w && w->webview == id) w->webview.reset();
  if (v->view) {
    // The view may live on for a while if something else holds a reference. Handlers were
    // connected with two different pointers, this record and the window's, and both sets must go
    // before either record is freed.
    g_signal_handlers_disconnect_by_data(v->view, v);
    if (auto* w = window_data(v->window)) g_signal_handlers_disconnect_by_data(v->view, w);
    g_object_set_data(G_OBJECT(v->view), "kv-webview", nullptr);
    if (destroy_widget) gtk_widget_destroy(GTK_WIDGET(v->view));
  }
  // The message handler on the content manager holds `v` too.
  if (v->content.get()) g_signal_handlers_disconnect_by_data(v->content.get(), v);
}

void GtkPlatform::destroy_webview(WebviewId webview) { release_webview(webview, true); }

void GtkPlatform::evaluate_script(WebviewId webview, std::string script) {
  auto* v = webview_data(webview);
  if (!v || !v->view) return;  // the page is gone: nothing to deliver to
  // Starts the script in the page's own world and returns at once. The length is passed along, so
  // the text need not end in a null; results and errors end in discard_evaluation.
  webkit_web_view_evaluate_javascript(v->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, discard_evaluation, nullptr);
}

void GtkPlatform::navigate(WebviewId webview, const std::string& url) {
  auto* v = webview_data(webview);
  if (v && v->view) webkit_web_view_load_uri(v->view, url.c_str());
}

std::optional<std::filesystem::path> GtkPlatform::known_folder(KnownFolder folder) {
  // XDG base directories are read from the environment on each call (GLib caches its copies).
  auto xdg = [](const char* variable, const char* fallback) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(variable);
    // The XDG rules accept absolute paths only, so an empty or relative value is ignored and the
    // default below the home folder is used: without XDG_CACHE_HOME the cache is ".cache" there.
    if (value && value[0] == '/') return std::filesystem::path(value);
    const char* home = g_get_home_dir();
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / fallback;
  };
  // Reads the user's configured folders; one that is not configured gives no value.
  auto special = [](GUserDirectory d) -> std::optional<std::filesystem::path> {
    const char* dir = g_get_user_special_dir(d);
    if (!dir) return std::nullopt;
    return std::filesystem::path(dir);
  };
  switch (folder) {
    case KnownFolder::LocalData: return xdg("XDG_DATA_HOME", ".local/share");
    case KnownFolder::Cache: return xdg("XDG_CACHE_HOME", ".cache");
    case KnownFolder::Config: return xdg("XDG_CONFIG_HOME", ".config");
    case KnownFolder::Executable: return xdg("XDG_BIN_HOME", ".local/bin");
    case KnownFolder::Home: return std::filesystem::path(g_get_home_dir());
    case KnownFolder::Runtime: {
      const char* value = std::getenv("XDG_RUNTIME_DIR");
      // There is no default location for the runtime directory, so without a valid variable the
      // result is empty.
      if (value && value[0] == '/') return std::filesystem::path(value);
      return std::nullopt;
    }
    case KnownFolder::Downloads: {
      // The one user folder here with a fallback: if none is configured, "Downloads" in the home
      // folder is given, whether or not it exists.
      if (auto d = special(G_USER_DIRECTORY_DOWNLOAD)) return d;
      return std::filesystem::path(g_get_home_dir()) / "Downloads";
    }
    case KnownFolder::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
    case KnownFolder::Documents: return special(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::Pictures: return special(G_USER_DIRECTORY_PICTURES);
    case KnownFolder::Music: return special(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::Videos: return special(G_USER_DIRECTORY_VIDEOS);
    case KnownFolder::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case KnownFolder::Templates: return special(G_USER_DIRECTORY_TEMPLATES);
  }
  return std::nullopt;
}

// Fills the whole span or returns false, in which case the contents must not be used. An empty
// span succeeds without a system call.
bool GtkPlatform::random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The kernel may deliver fewer bytes than asked for: if 1000 are wanted and 256 come, the next
    // call asks for 744 at offset 256. Flags of 0 make it wait until the random source is
    // initialized.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, which is no failure; the same
      // request is made again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Success means that a program was found and started for the URL, not that the page was opened.
Result<void> GtkPlatform::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "could not open the link";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

Result<void> GtkPlatform::start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  // The array borrows the strings' memory, so `program` and `args` must live until the spawn call
  // returns. GLib takes non-const pointers but does not change the text. The first element is both
  // the file to run and the program's argv[0], and a null ends the list.
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Runs the file directly, without a shell, so spaces and quotes in the arguments arrive
  // unchanged. The default flags do not search PATH. It does not wait: an error here means that
  // the program could not be started.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "could not start the program";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

// Success means that the request was handed to the bus. No reply callback is given, so a refusal
// by the notification server is not noticed.
Result<void> GtkPlatform::show_notification(const Notification& notification) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail(message);
  }
  const std::string icon = notification.icon ? notification.icon->string() : std::string();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.app_id.c_str()));
  // The 0 asks for a new notification and not the replacement of an earlier one, and -1 leaves the
  // display time to the server. The two builders are used up by g_variant_new and need no
  // clean-up.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", notification.app_id.c_str(), 0u, icon.c_str(),
                                       notification.title.c_str(), notification.body.value_or("").c_str(), &actions,
                                       &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  // The connection is shared within the process; this gives back our reference only, and the call
  // in progress keeps its own.
  g_object_unref(bus);
  return {};
}

// Blocks until the user answers, running a nested main loop meanwhile, so other events and posted
// tasks go on being handled.
void GtkPlatform::show_error_dialog(const ErrorDialog& dialog) {
  // The title is passed through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          dialog.title.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  // The secondary text is markup, so "<" or "&" in the message has to be escaped or the text would
  // not parse.
  gchar* text = g_markup_escape_text(dialog.text.c_str(), -1);
  std::string markup = text;
  g_free(text);
  if (dialog.link) {
    // The escaped link serves as both the attribute and the visible text; the escaping covers
    // quotes too, so the attribute cannot end early.
    gchar* link = g_markup_escape_text(dialog.link->c_str(), -1);
    markup += std::string("\n\n<a href=\"") + link + "\">" + link + "</a>";
    g_free(link);
  }
  gtk_message_dialog_format_secondary_markup(GTK_MESSAGE_DIALOG(box), "%s", markup.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace

Result<std::unique_ptr<Platform>> create_platform(int& argc, char**& argv) {
  // GTK is initialized once per process, and later platforms reuse it. The flag is set after
  // success only, so a call made after a failure tries again. GTK removes the options it knows
  // from `argc` and `argv`.
  if (!g_gtk_ready) {
    if (!gtk_init_check(&argc, &argv))
      return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    g_gtk_ready = true;
  }
  return std::unique_ptr<Platform>(std::make_unique<GtkPlatform>());
}

namespace gtk {

void call_async_javascript(Platform& platform, WebviewId webview, const std::string& body,
                           std::function<void(bool, std::string)> done) {
  // The cast is not checked: `platform` must be the one made by create_platform in this backend.
  auto* v = static_cast<GtkPlatform&>(platform).webview_data(webview);
  if (!v || !v->view) return;
  // finish_async_call receives the AsyncCall and deletes it. The null arguments mean no parameters
  // for the function and the page's own world.
  webkit_web_view_call_async_javascript_function(v->view, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, finish_async_call,
                                                 new AsyncCall{std::move(done)});
}

std::uint64_t x11_window(Platform& platform, WindowId window) {
  auto* w = static_cast<GtkPlatform&>(platform).window_data(window);
  if (!w) return 0;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window that is not realized has no GDK window, and on Wayland there is no X11 id; both give
  // 0.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

// Null stands for the default main context, the one that posted tasks are queued on, so a test can
// advance them without run.
bool iterate_main_context(bool block) { return g_main_context_iteration(nullptr, block); }

}  // namespace gtk

}  // namespace kv::platform
