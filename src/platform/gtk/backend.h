// The GTK backend's private declarations, shared by its source files and by nothing else.
//
// Every GTK and WebKit object is touched on the UI thread only; other threads reach it through
// `post`, which queues an idle source on the default main context (thread-safe in GLib).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/system.h"
#include "platform/platform.h"

namespace kv::platform::gtk {

// Owns a GObject reference.
template <typename T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* adopt) : p(adopt) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  void reset(T* adopt = nullptr) {
    if (p) g_object_unref(p);
    p = adopt;
  }
  T* get() const { return p; }
};

inline std::string take_string(gchar* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Queues `task` on the UI thread's main context; safe from any thread. Tasks of one priority run
// in the order they were queued.
void post_to_ui(std::function<void()> task, int priority = G_PRIORITY_DEFAULT);

class GtkPlatform;

struct WindowData {
  GtkPlatform* platform = nullptr;
  WindowId id = 0;
  GtkWidget* window = nullptr;
  WindowEventHandler on_event;
  std::optional<WebviewId> webview;
  // Holds the menu bar (when there is one) above the webview.
  GtkWidget* content = nullptr;
  // GTK 3 on X11 has no reading of these (the window manager's allowed actions are not exposed),
  // nor a getter for keep-above: the values asked for at creation are kept.
  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  // The menu bar (menus.cpp), its keyboard shortcuts and where its activations go.
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;  // owned by the window once added to it
  PhysicalSize last_size;
  std::optional<PhysicalPosition> last_position;
  Theme last_theme = Theme::Light;
  // File drags over the webview: entered once the file list has been read; the leave that GTK
  // sends before every drop is reported only if no drop follows.
  bool drag_entered = false;
  bool drag_dropping = false;
  double drag_x = 0, drag_y = 0;
  guint drag_leave_source = 0;
};

struct WebviewData {
  GtkPlatform* platform = nullptr;
  WebviewId id = 0;
  WindowId window = 0;
  WebKitWebView* view = nullptr;  // owned by its window (container child)
  GRef<WebKitWebContext> context;
  GRef<WebKitUserContentManager> content;
  WebviewOptions options;
  std::filesystem::path download_directory;
  bool loaded_once = false;
  // The shell's failed-load page: requested (its load has not started yet), or loading now. Its
  // loads are not reported as page loads.
  bool alternate_requested = false;
  bool alternate_loading = false;
  // A failure was reported for the load in progress.
  bool load_failed = false;
};

// User data of a custom scheme on a web context. Looked up by id so a request that arrives after
// the webview is gone is answered with nothing instead of touching freed state.
struct SchemeEntry {
  GtkPlatform* platform;
  WebviewId webview;
  SchemeHandler handler;
};

// What the backend keeps beyond any one platform object. Ids are unique across platforms in one
// process, so state that the engine may still hold after a platform is gone (a web context, a
// running download) can be checked against what is live. The sets are touched on the UI thread only.
struct BackendState {
  std::atomic<bool> gtk_ready{false};
  std::uint64_t next_id = 1;
  std::set<WebviewId> live_webviews;
  std::set<std::string> reserved_downloads;  // destinations of downloads still running
  std::map<WebviewId, std::vector<WebKitURISchemeRequest*>> parked_requests;  // unanswered on purpose
};
BackendState& state();

// ---- Shared between the backend's files --------------------------------------------------------

// Window (window.cpp)
Theme read_system_theme();
void on_theme_notify(GObject*, GParamSpec*, gpointer data);

// File drops on a webview (drag_drop.cpp): reported as window events of `w`.
void connect_file_drops(GtkWidget* view, WindowData* w);
void cancel_pending_leave(WindowData* w);

// Webviews (webview.cpp)
WebviewData* webview_of(WebKitWebView* view);

// Failed top-level loads (load_failures.cpp): connects the engine's failure signals of `v`.
void connect_load_failures(WebviewData* v);
// Reports a 5xx answer to the committed top-level load of `v`, if any.
void check_server_error(WebviewData* v);

// Downloads (downloads.cpp)
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

// Custom schemes (scheme_handler.cpp)
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
void delete_scheme_entry(gpointer data);

// Menus (menus.cpp): "CmdOrCtrl+Shift+S" as GTK reads accelerators ("<Primary><Shift>s"), or
// empty when it names no key GTK knows.
std::string gtk_accelerator(const std::string& accelerator);
// A pixbuf of the image (straight RGBA), or null for an inconsistent one. The caller owns it.
GdkPixbuf* pixbuf_of(const RgbaImage& image);

// X11 (frame_extents.cpp)
FrameExtents query_frame_extents();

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
  std::optional<WindowState> window_state(WindowId window) override;
  void set_maximized(WindowId window, bool maximized) override;
  void set_minimized(WindowId window) override;
  void set_fullscreen(WindowId window, bool fullscreen) override;
  void set_menu_bar(WindowId window, std::vector<MenuEntry> entries, MenuActivation on_activate) override;
  void popup_menu(WindowId window, std::vector<MenuEntry> entries, std::optional<PhysicalPosition> at,
                  MenuActivation on_activate) override;

  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  FrameExtents standard_frame_extents() override;
  PhysicalPosition cursor_position() override;
  // The settings portal's colour scheme when it states one, GTK's settings otherwise.
  Theme system_theme() override;

  Result<WebviewId> create_webview(WindowId window, const WebviewOptions& options) override;
  void destroy_webview(WebviewId webview) override;
  PhysicalRect webview_bounds(WebviewId webview) override;
  void evaluate_script(WebviewId webview, std::string script, ScriptCompletion done) override;
  void navigate(WebviewId webview, const std::string& url) override;
  void edit(WebviewId webview, EditCommand command) override;
  void show_failed_load(WebviewId webview, const std::string& html, const std::string& url) override;

  void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override;
  void watch_network(std::function<void()> on_available) override;
  std::vector<std::string> ui_languages() override;

  std::optional<std::filesystem::path> known_folder(KnownFolder folder) override {
    return linux_desktop::known_folder(folder);
  }
  std::filesystem::path temp_dir() override { return linux_desktop::temp_dir(); }
  bool random_bytes(std::span<std::uint8_t> out) override { return linux_desktop::random_bytes(out); }
  Result<void> open_url(const std::string& url) override { return linux_desktop::open_url(url); }
  Result<void> start_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args) override {
    return linux_desktop::start_program(program, args);
  }
  Result<void> install_system_package(const std::filesystem::path& package, std::stop_token stop) override {
    return linux_desktop::install_package_file(package, std::move(stop));
  }
  void show_notification(const Notification& notification, std::function<void(Result<void>)> done) override;
  void show_error_dialog(const ErrorDialog& dialog) override;
  void show_about_dialog(WindowId window, const AboutInfo& about) override;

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
    if (!shutting_down_ && w.on_event) w.on_event(w.id, event);
  }
  void on_window_destroyed(WindowData* w);
  void on_theme_changed();

  // The settings portal (theme_portal.cpp): its bus, the address that replaces the session bus's
  // for tests, and what it last said. Started with the loop.
  GRef<GDBusConnection> portal_bus;
  std::optional<std::string> portal_bus_address;
  void start_portal_watch();
  void watch_portal(GDBusConnection* bus);
  void stop_portal_watch();
  void on_portal_scheme(std::optional<Theme> theme);

  // Desktop notifications (notifications.cpp): the session bus connection, made on first use, and
  // the address that replaces the session bus's for tests.
  GRef<GDBusConnection> notification_bus;
  std::optional<std::string> notification_bus_address;
  // Notifications waiting for the connection being made, in order: each is sent on the bus, or
  // failed with the error text when there is none.
  std::vector<std::function<void(GDBusConnection* bus, const std::string& error)>> notification_waiting;

 private:
  void release_webview(WebviewId id, bool destroy_widget);

  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
  bool shutting_down_ = false;
  std::map<WindowId, std::unique_ptr<WindowData>> windows_;
  std::map<WebviewId, std::unique_ptr<WebviewData>> webviews_;
  std::optional<FrameExtents> frame_extents_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  gulong theme_handlers_[2] = {0, 0};
  bool portal_started_ = false;
  guint portal_signal_ = 0;
  std::optional<Theme> portal_theme_;
  // Network watch (network.cpp).
  std::function<void()> on_network_available_;
  gulong network_handler_ = 0;
  bool network_available_ = true;
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data);
};

}  // namespace kv::platform::gtk
