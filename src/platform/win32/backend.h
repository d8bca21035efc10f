// The Win32 backend's private declarations, shared by its source files and by nothing else.
//
// Every window, menu and webview object is touched on the UI thread only (the thread that made the
// platform, a COM single-threaded apartment with OLE initialised). Other threads reach it through
// `post`, which queues the task and wakes the loop with a private message to a message-only window.
#pragma once

// windows.h first: the others rely on its declarations.
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
// clang-format on

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/system.h"

namespace kv::platform::win32 {

// Private messages of the backend's windows.
inline constexpr UINT kRunTasksMessage = WM_APP + 1;  // to the message window: run queued tasks
inline constexpr UINT kQuitMessage = WM_APP + 2;      // to the message window: end the loop

// Per-monitor DPI awareness for the process, once, before any window exists: per-monitor v2, else
// v1, else the per-process per-monitor call, else plain system awareness.
void set_dpi_awareness();
// The scale factor of a DPI value (DPI / 96).
inline double scale_of_dpi(UINT dpi) {
  return dpi ? dpi / 96.0 : 1.0;
}
// The DPI of the window's monitor (96 when the system cannot say).
UINT window_dpi(HWND window);
UINT monitor_dpi(HMONITOR monitor);
// The outer rectangle of a window whose client area is `client`, at `dpi`.
RECT outer_rect_for_client(RECT client, DWORD style, DWORD ex_style, bool menu, UINT dpi);

// What the system's app theme is now (the AppsUseLightTheme value of the current user).
Theme read_system_theme();
// Gives the window's frame the dark or light look.
void apply_frame_theme(HWND window, Theme theme);

// Monitors (monitors.cpp).
std::optional<Monitor> describe_monitor(HMONITOR monitor);

// An icon of the image (straight RGBA), or null for an inconsistent one. The caller destroys it.
HICON icon_of(const RgbaImage& image);

// The missing-runtime dialog (dialogs.cpp): modal, over no window.
void show_missing_runtime_dialog();

// IUnknown for an object of one interface (`iid`) that the engine or OLE holds by reference.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(REFIID iid) : iid_(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (!left) delete this;
    return left;
  }

 private:
  IID iid_;
  std::atomic<ULONG> references_{1};
};

struct WindowData;
struct WebviewData;
class Win32Platform;
class NetworkWatch;

// The engine behind create_webview (webview.cpp): fills `webview.engine` inside `webview.host`,
// or says why it cannot (after the missing-runtime dialog when the runtime is absent).
Result<void> start_engine(WebviewData& webview, Theme theme);
void stop_engine(WebviewData& webview);
void resize_webview(WebviewData& webview, RECT bounds);
void set_webview_theme(WebviewData& webview, Theme theme);
void evaluate_in_webview(WebviewData& webview, const std::string& script, ScriptCompletion done);
void navigate_webview(WebviewData& webview, const std::string& url);
void edit_in_webview(WebviewData& webview, EditCommand command);
void show_failed_load_in_webview(WebviewData& webview, const std::string& html, const std::string& url);

// Menus (menus.cpp): builds native menus of `entries`; activations come back as WM_COMMAND with
// the index of the entry in `keys` (plus kFirstMenuCommand); the entries' keyboard shortcuts are
// added to `shortcuts`.
HMENU build_menu(bool bar, const std::vector<MenuEntry>& entries, std::vector<std::uint64_t>& keys,
                 std::vector<ACCEL>& shortcuts);
// "CmdOrCtrl+Shift+S" as a keyboard shortcut of `command`, and the text the menu shows for it
// ("Ctrl+Shift+S"); nothing when it names a key or modifier that Windows shortcuts cannot hold.
std::optional<std::pair<ACCEL, std::string>> read_accelerator(const std::string& accelerator, WORD command);
// The first command id of menu entries: below it are the system's.
inline constexpr UINT kFirstMenuCommand = 0x1000;

// File drops (drag_drop.cpp): an OLE drop target over `target` that reports to `window`.
IDropTarget* make_drop_target(Win32Platform& platform, WindowId window, HWND target);

struct WindowData {
  Win32Platform* platform = nullptr;
  WindowId id = 0;
  HWND hwnd = nullptr;
  WindowEventHandler on_event;
  std::optional<WebviewId> webview;
  // Limits in logical pixels: converted with the window's current DPI whenever the system asks.
  std::optional<std::pair<double, double>> min_logical;
  std::optional<std::pair<double, double>> max_logical;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool fullscreen = false;
  WINDOWPLACEMENT before_fullscreen{};
  LONG_PTR style_before_fullscreen = 0;
  HICON big_icon = nullptr;  // owned when made from an image
  HICON small_icon = nullptr;
  UINT dpi = 96;
  PhysicalSize last_size;
  std::optional<PhysicalPosition> last_position;
  Theme last_theme = Theme::Light;
  // The menu bar and where its activations go.
  HMENU menu_bar = nullptr;
  HACCEL shortcuts = nullptr;  // the menu bar's keyboard shortcuts
  std::vector<std::uint64_t> menu_keys;
  MenuActivation on_menu;
  IDropTarget* drop_target = nullptr;
  bool destroying = false;
};

// The engine's objects of one webview (webview.cpp).
struct WebviewEngine;

struct WebviewData {
  Win32Platform* platform = nullptr;
  WebviewId id = 0;
  WindowId window = 0;
  HWND host = nullptr;  // the child window that the engine's controller fills
  WebviewOptions options;
  std::shared_ptr<WebviewEngine> engine;
};

// Lets work on other threads post to a platform that may be gone by then: a post through it after
// the platform's destruction is dropped.
class Lifeline {
 public:
  explicit Lifeline(Platform* platform) : platform_(platform) {}
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (platform_) platform_->post(std::move(task));
  }
  void end() {
    std::lock_guard lock(mutex_);
    platform_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Platform* platform_;
};

class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(HWND message_window);
  ~Win32Platform() override;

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
  Theme system_theme() override { return read_system_theme(); }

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
    return windows_desktop::known_folder(folder);
  }
  std::filesystem::path temp_dir() override { return windows_desktop::temp_dir(); }
  bool random_bytes(std::span<std::uint8_t> out) override { return windows_desktop::random_bytes(out); }
  Result<void> open_url(const std::string& url) override { return windows_desktop::open_url(url); }
  Result<void> start_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args) override {
    return windows_desktop::start_program(program, args);
  }
  // Windows updates go to their installer; there is no package service to hand a file to.
  Result<void> install_system_package(const std::filesystem::path&, std::stop_token) override {
    return fail("no package service to install the update");
  }
  void show_notification(const Notification& notification, std::function<void(Result<void>)> done) override;
  void show_error_dialog(const ErrorDialog& dialog) override;
  void show_about_dialog(WindowId window, const AboutInfo& about) override;

  WindowData* window_data(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() || it->second->destroying ? nullptr : it->second.get();
  }
  WebviewData* webview_data(WebviewId id) {
    auto it = webviews_.find(id);
    return it == webviews_.end() ? nullptr : it->second.get();
  }

  // Native occurrences, from the window procedure.
  LRESULT window_message(WindowData& w, UINT message, WPARAM wparam, LPARAM lparam);
  void report(WindowData& w, const WindowEvent& event) {
    if (!shutting_down_ && w.on_event) w.on_event(w.id, event);
  }
  // The message window's procedure: tasks, timers, the end of the loop, theme changes.
  LRESULT message_window_message(UINT message, WPARAM wparam, LPARAM lparam);
  void run_queued_tasks();
  // A key press that is a shortcut of the menu bar of the window it belongs to becomes that
  // entry's WM_COMMAND; true when it did.
  bool translate_shortcut(MSG& msg);

  // The webview that fills the window, moved with it.
  void fit_webview(WindowData& w);

  const std::shared_ptr<Lifeline>& lifeline() const { return lifeline_; }

 private:
  void release_webview(WebviewId id);
  void on_theme_changed();

  HWND message_window_ = nullptr;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  // Tasks run only while `run` runs: before, they wait; after, they and later ones are dropped.
  bool running_ = false;
  bool ended_ = false;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
  bool shutting_down_ = false;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
  std::function<void()> on_network_available_;
  std::unique_ptr<NetworkWatch> network_;  // made by the first watch_network
  std::map<WindowId, std::unique_ptr<WindowData>> windows_;
  std::map<WebviewId, std::unique_ptr<WebviewData>> webviews_;
  Theme theme_ = Theme::Light;
  std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>(this);
};

// Ids are unique across platforms in one process.
WindowId next_id();

}  // namespace kv::platform::win32
