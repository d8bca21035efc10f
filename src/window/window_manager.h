// The window table: creates the configured windows and their webviews, runs the close sequence and
// ends the loop when the last window is gone.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/config.h"
#include "common/result.h"
#include "platform/platform.h"
#include "window/load_recovery.h"

namespace kv {

class Shell;

struct WindowRecord {
  std::string label;
  platform::WindowId id = 0;
  std::optional<platform::WebviewId> webview;
  std::string webview_label;
};

class WindowManager {
 public:
  explicit WindowManager(Shell& shell);

  // Creates every window whose entry has `create` set, in configuration order.
  Result<void> create_configured();

  // Fills in what the page side needs (scripts, scheme handlers, message handler); the bridge
  // installs this before the loop starts. The default attaches the module and service scripts.
  using WebviewConfigurator = std::function<void(platform::WebviewOptions&, const WindowEntry&)>;
  void set_webview_configurator(WebviewConfigurator configurator) { configure_ = std::move(configurator); }

  // Handlers of the two custom schemes every webview gets: the local asset scheme (the asset
  // table's handler) and the IPC scheme (the bridge's). Until set, both answer 404. Responses
  // without "Access-Control-Allow-Origin" get "*" so cross-origin fetches can read them.
  void set_asset_handler(platform::SchemeHandler handler) { asset_handler_ = std::move(handler); }
  void set_ipc_handler(platform::SchemeHandler handler) { ipc_handler_ = std::move(handler); }

  // Start and finish of each top-level navigation of any webview.
  void set_page_load_listener(std::function<void(const WindowRecord&, const platform::PageLoad&)> listener) {
    page_load_listener_ = std::move(listener);
  }

  // Answers whether a page holds the close of the window with this label.
  void set_close_hold(std::function<bool(const std::string& label)> hold) { close_held_ = std::move(hold); }
  // Every native occurrence, after the shell's own handling (window events for pages).
  void set_event_listener(std::function<void(const WindowRecord&, const platform::WindowEvent&)> listener) {
    listener_ = std::move(listener);
  }

  const std::map<platform::WindowId, WindowRecord>& windows() const { return windows_; }
  const WindowRecord* find(const std::string& label) const;
  const WindowRecord* find_by_webview(platform::WebviewId webview) const;

  // Destroys the window and its webview (the window module's destroy command).
  void destroy(const std::string& label);

  // The origin of a window: its start page's origin, or the local content origin for a path.
  static std::string window_origin(const WindowEntry& entry);

  // Where the webview's profile lives: the local data folder joined with the identifier.
  static Result<std::filesystem::path> data_directory(platform::Platform& platform, const AppConfig& config,
                                                      const WindowEntry& entry);

 private:
  Result<void> create(const WindowEntry& entry);
  void on_event(platform::WindowId id, const platform::WindowEvent& event);

  Shell& shell_;
  std::map<platform::WindowId, WindowRecord> windows_;
  WebviewConfigurator configure_;
  platform::SchemeHandler scheme_handler(const platform::SchemeHandler* handler);

  std::function<bool(const std::string&)> close_held_;
  platform::SchemeHandler asset_handler_;
  platform::SchemeHandler ipc_handler_;
  std::function<void(const WindowRecord&, const platform::PageLoad&)> page_load_listener_;
  std::function<void(const WindowRecord&, const platform::WindowEvent&)> listener_;
  LoadRecovery recovery_;
};

}  // namespace kv
