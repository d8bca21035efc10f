// Test double of the platform seam: records what the shell asks of it and lets a test drive the
// event loop and native occurrences without a display. It keeps the seam's contract as the GTK
// backend does (tests/contract/), with one difference: with nothing queued and no scheme request
// outstanding, `run` returns -1 instead of waiting forever for a quit.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace kv::testing {

class FakePlatform : public platform::Platform {
 public:
  struct Window {
    platform::WindowOptions options;
    platform::WindowEventHandler on_event;
    bool destroyed = false;
    platform::WindowState state;  // from the options at creation; tests may change it
  };
  struct Webview {
    platform::WindowId window;
    platform::WebviewOptions options;
    std::vector<std::string> evaluated;
    // How many of `evaluated` each evaluation ran, in order (several for evaluate_scripts).
    std::vector<std::size_t> evaluations;
    std::vector<std::string> evaluated_after_destroy;        // scripts handed over once it was gone
    std::vector<std::string> navigations;                    // navigate() calls, in order
    std::vector<std::pair<std::string, std::string>> shown;  // show_failed_load(): url, html
    bool destroyed = false;
  };
  struct Delayed {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };

  // What a test wants to happen once the loop is ready (after windows are created). A webview
  // whose URL (first or navigated to) has a scheme of its own asks that scheme's handler, and
  // reports the load finished once the handler has answered, from whichever thread.
  std::function<void(FakePlatform&)> on_loop_ready;
  std::optional<platform::Monitor> primary{
      platform::Monitor{"fake", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}};
  std::vector<platform::Monitor> others;  // monitors besides the primary
  platform::PhysicalPosition cursor;
  platform::FrameExtents frame{1, 1, 30, 1};
  std::filesystem::path root = std::filesystem::temp_directory_path() / "kv-fake-platform";
  bool fail_create_window = false;
  // Whether a page that no scheme of the webview serves (an https page, say) loads by itself:
  // started, committed and finished, from the loop. A test that plays the engine's part for such
  // loads, failures included, turns it off.
  bool pages_load = true;

  std::map<platform::WindowId, Window> windows;
  std::map<platform::WebviewId, Webview> webviews;
  std::vector<std::string> calls;  // coarse journal, e.g. "create_window main"
  std::vector<Delayed> delayed;    // post_delayed(), in order; a test runs them when it likes
  std::function<void()> on_network_available;
  std::vector<std::string> languages{"C"};
  std::vector<platform::Notification> notifications;  // as shown, in order
  Result<void> notification_result;                   // what show_notification reports
  Result<void> system_package_result;                 // what install_system_package reports
  struct ShownMenu {
    std::vector<platform::MenuEntry> entries;
    platform::MenuActivation on_activate;
    std::optional<platform::PhysicalPosition> at;  // of a popup
  };
  std::map<platform::WindowId, ShownMenu> menu_bars;  // a window without a bar has none here
  std::vector<ShownMenu> popups;                      // in order
  std::vector<platform::EditCommand> edits;
  std::vector<platform::AboutInfo> abouts;
  static constexpr std::uint32_t kMenuBarHeight = 25;  // what a menu bar takes from the webview

  // Delivers a native occurrence to the window's handler.
  void raise(platform::WindowId id, platform::WindowEvent event);
  platform::WindowId first_window() const { return windows.begin()->first; }
  // A top-level navigation of the webview to `url` as the engine reports it: started, committed,
  // finished.
  void load_page(platform::WebviewId webview, const std::string& url);
  // The outcome of every evaluation with a completion (ok unless a test says otherwise).
  std::function<Result<void>(platform::WebviewId, const std::string& script)> evaluation_outcome;
  // Runs what has been posted to the UI thread so far, and what that posts, as the loop would.
  // For tests that drive the shell without `run`. Returns how many closures ran.
  std::size_t run_posted();
  // How many posted closures wait to run.
  std::size_t pending();

  int run(std::function<void()> on_ready) override;
  void post(std::function<void()> task) override;
  void quit(int exit_code) override;

  Result<platform::WindowId> create_window(const platform::WindowOptions& options,
                                           platform::WindowEventHandler on_event) override;
  void destroy_window(platform::WindowId window) override;
  platform::PhysicalSize inner_size(platform::WindowId window) override;
  platform::PhysicalSize outer_size(platform::WindowId window) override;
  platform::PhysicalPosition inner_position(platform::WindowId window) override;
  platform::PhysicalPosition outer_position(platform::WindowId window) override;
  double scale_factor(platform::WindowId) override { return 1.0; }
  std::optional<platform::Monitor> current_monitor(platform::WindowId) override { return primary; }
  std::optional<platform::WindowState> window_state(platform::WindowId window) override;
  void set_maximized(platform::WindowId window, bool maximized) override;
  void set_minimized(platform::WindowId window) override;
  void set_fullscreen(platform::WindowId window, bool fullscreen) override;
  void set_menu_bar(platform::WindowId window, std::vector<platform::MenuEntry> entries,
                    platform::MenuActivation on_activate) override;
  void popup_menu(platform::WindowId window, std::vector<platform::MenuEntry> entries,
                  std::optional<platform::PhysicalPosition> at,
                  platform::MenuActivation on_activate) override;

  std::vector<platform::Monitor> monitors() override;
  std::optional<platform::Monitor> primary_monitor() override { return primary; }
  platform::FrameExtents standard_frame_extents() override { return frame; }
  platform::PhysicalPosition cursor_position() override { return cursor; }
  platform::Theme system_theme() override { return platform::Theme::Light; }

  Result<platform::WebviewId> create_webview(platform::WindowId window,
                                             const platform::WebviewOptions& options) override;
  void destroy_webview(platform::WebviewId webview) override;
  platform::PhysicalRect webview_bounds(platform::WebviewId webview) override;
  void evaluate_script(platform::WebviewId webview, std::string script,
                       platform::ScriptCompletion done = nullptr) override;
  // Keeps each script apart in `evaluated`, so that tests read what the shell delivered.
  void evaluate_scripts(platform::WebviewId webview, std::vector<std::string> scripts) override;
  void navigate(platform::WebviewId webview, const std::string& url) override;
  void edit(platform::WebviewId webview, platform::EditCommand command) override;
  void show_failed_load(platform::WebviewId webview, const std::string& html,
                        const std::string& url) override;
  void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override;
  void watch_network(std::function<void()> on_available) override {
    on_network_available = std::move(on_available);
  }
  std::vector<std::string> ui_languages() override { return languages; }

  std::optional<std::filesystem::path> known_folder(platform::KnownFolder folder) override;
  std::filesystem::path temp_dir() override { return root / "tmp"; }
  bool random_bytes(std::span<std::uint8_t> out) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> start_program(const std::filesystem::path& program,
                             const std::vector<std::string>& args) override;
  Result<void> install_system_package(const std::filesystem::path& package, std::stop_token stop) override;
  void show_notification(const platform::Notification& notification,
                         std::function<void(Result<void>)> done) override;
  void show_error_dialog(const platform::ErrorDialog& dialog) override;
  void show_about_dialog(platform::WindowId window, const platform::AboutInfo& about) override;

 private:
  void load(platform::WebviewId webview, const std::string& url);
  void report_load(platform::WebviewId webview, platform::PageLoad::Stage stage, const std::string& url);
  Window* live_window(platform::WindowId id);
  Webview* live_webview(platform::WebviewId id);

  std::mutex mutex_;
  std::condition_variable posted_changed_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  bool finished_ = false;         // `run` has returned: posted tasks are dropped
  int outstanding_requests_ = 0;  // scheme requests not answered yet
  std::uint64_t next_id_ = 1;
};

}  // namespace kv::testing
