// The window table: creates the configured windows and their webviews, runs the close sequence and
// ends the loop when the last window is gone.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "config/context.h"
#include "platform/platform.h"
#include "shell/resources.h"
#include "shell/webviews.h"
#include "window/load_recovery.h"

namespace kv {

struct WindowRecord {
  std::string label;
  platform::WindowId id = 0;
  std::optional<platform::WebviewId> webview;
  std::string webview_label;
};

// What every webview gets from the page side; the composition fills it from the bridge.
struct WebviewSetup {
  // Document-start scripts of a window's webview, in order (they carry the window's labels).
  std::function<std::vector<platform::DocumentScript>(const WindowEntry& entry,
                                                      const std::string& webview_label)>
      document_scripts;
  // Custom schemes besides the local asset scheme (the IPC scheme). Responses without
  // "Access-Control-Allow-Origin" get "*" so cross-origin fetches can read them.
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes;
  // Messages that pages post, and the script world whose handler they arrive through (empty: the
  // page's own world).
  std::function<void(platform::WebviewId, std::string message, std::string page_url)> on_message;
  std::string message_world;
  // Page loads of every webview, before the window table's own listener sees them.
  std::function<void(platform::WebviewId, const platform::PageLoad&)> on_page_load;
};

class WindowManager final : public Webviews {
 public:
  WindowManager(platform::Platform& platform, const AppContext& context, WebviewSetup setup);

  Result<void> create_configured() override;
  std::optional<WebviewOwner> owner(platform::WebviewId webview) const override;
  std::optional<platform::WebviewId> labelled(const std::string& webview_label) const override;

  // The setup that webviews created from now on get; tests and benchmarks adjust it before the
  // loop starts.
  WebviewSetup& setup() { return setup_; }

  // Replaces the local asset scheme's handler (the asset table's) for webviews created from now
  // on; until set, the asset table answers. Responses without "Access-Control-Allow-Origin" get "*".
  void set_asset_handler(platform::SchemeHandler handler) { asset_handler_ = std::move(handler); }

  // Start and finish of each top-level navigation of any webview.
  // The resource tables whose webview and window tables follow the webviews and windows here.
  void set_resources(ResourceTables* tables) { resources_ = tables; }
  void set_page_load_listener(std::function<void(const WindowRecord&, const platform::PageLoad&)> listener) {
    page_load_listener_ = std::move(listener);
  }

  // Answers whether a page holds the close of the window with this label.
  void set_close_hold(std::function<bool(const std::string& label)> hold) { close_held_ = std::move(hold); }
  // Every native occurrence, after the shell's own handling.
  void set_event_listener(std::function<void(const WindowRecord&, const platform::WindowEvent&)> listener) {
    listener_ = std::move(listener);
  }
  // Window events for pages: every native occurrence, once the close hold has been decided.
  void set_window_event_emitter(
      std::function<void(const WindowRecord&, const platform::WindowEvent&)> emitter) {
    emitter_ = std::move(emitter);
  }
  // A webview's page was replaced by a new one (a committed top-level navigation).
  void set_page_replaced_listener(std::function<void(const WindowRecord&)> listener) {
    page_replaced_ = std::move(listener);
  }

  const std::map<platform::WindowId, WindowRecord>& windows() const { return windows_; }
  const WindowRecord* find(const std::string& label) const;
  const WindowRecord* find_by_webview(platform::WebviewId webview) const;

  // Destroys the window and its webview (the window module's destroy command).
  void destroy(const std::string& label);
  // Runs the close sequence of the window, as its close box does: a page may hold it.
  void request_close(const std::string& label);

  // The origin of a window: its start page's origin, or the local content origin for a path.
  static std::string window_origin(const WindowEntry& entry);

  // Where the webview's profile lives: the local data folder joined with the identifier.
  static Result<std::filesystem::path> data_directory(platform::Platform& platform, const AppConfig& config,
                                                      const WindowEntry& entry);

 private:
  Result<void> create(const WindowEntry& entry);
  void on_event(platform::WindowId id, const platform::WindowEvent& event);

  platform::Platform& platform_;
  const AppContext& context_;
  WebviewSetup setup_;
  std::map<platform::WindowId, WindowRecord> windows_;

  std::function<bool(const std::string&)> close_held_;
  platform::SchemeHandler asset_handler_;
  std::function<void(const WindowRecord&, const platform::PageLoad&)> page_load_listener_;
  std::function<void(const WindowRecord&, const platform::WindowEvent&)> listener_;
  std::function<void(const WindowRecord&, const platform::WindowEvent&)> emitter_;
  std::function<void(const WindowRecord&)> page_replaced_;
  LoadRecovery recovery_;
  ResourceTables* resources_ = nullptr;
};

}  // namespace kv
