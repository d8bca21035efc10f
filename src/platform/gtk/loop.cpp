// The main loop: posting to the UI thread, run and quit, and the platform object's life.
#include "common/log.h"
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

void run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
}

gboolean idle_once(gpointer data) {
  run_task(data);
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void post_to_ui(std::function<void()> task, int priority) {
  g_idle_add_full(priority, idle_once, new std::function<void()>(std::move(task)), delete_task);
}

BackendState& state() {
  static BackendState s;
  return s;
}

GtkPlatform::~GtkPlatform() {
  shutting_down_ = true;
  *alive_ = false;
  GtkSettings* settings = gtk_settings_get_default();
  for (gulong& h : theme_handlers_)
    if (h && settings) g_signal_handler_disconnect(settings, h);
  stop_portal_watch();
  if (network_handler_) g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler_);
  std::vector<WebviewId> views;
  for (const auto& [id, v] : webviews_) views.push_back(id);
  for (auto id : views) release_webview(id, true);
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  for (auto id : ids) destroy_window(id);
  if (loop_) g_main_loop_unref(loop_);
}

int GtkPlatform::run(std::function<void()> on_ready) {
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  GtkSettings* settings = gtk_settings_get_default();
  if (settings && !theme_handlers_[0]) {
    theme_handlers_[0] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_notify), this);
    theme_handlers_[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(on_theme_notify), this);
  }
  start_portal_watch();
  post(std::move(on_ready));
  if (!quit_requested_) g_main_loop_run(loop_);
  // What is still queued, or posted from now on, is dropped: the loop is over.
  *alive_ = false;
  return exit_code_;
}

// A task runs only while this platform's loop runs: one still queued when the loop has ended, or
// when the platform has gone (a later loop in the same process may turn the same main context), is
// dropped.
void GtkPlatform::post(std::function<void()> task) {
  post_to_ui([alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
}

void GtkPlatform::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
  auto* wrapped = new std::function<void()>([alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), idle_once, wrapped, delete_task);
}

void GtkPlatform::quit(int exit_code) {
  if (quit_requested_.exchange(true)) return;  // the first exit request wins
  exit_code_ = exit_code;
  if (loop_) g_main_loop_quit(loop_);
}

}  // namespace kv::platform::gtk

namespace kv::platform {

Result<std::unique_ptr<Platform>> create_platform(int& argc, char**& argv) {
  if (!gtk::state().gtk_ready) {
    log::startup_step("toolkit starting");
    if (!gtk_init_check(&argc, &argv))
      return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    gtk::state().gtk_ready = true;
    log::startup_step("toolkit ready");
  }
  return std::unique_ptr<Platform>(std::make_unique<gtk::GtkPlatform>());
}

}  // namespace kv::platform
