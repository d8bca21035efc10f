// The compiled-in configuration. Every value is a constant of the program; nothing is read from a
// file, the registry or the environment. Built once as part of the AppContext, read-only after.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "formats/semver.h"
#include "kestravo/build_config.h"

namespace kv {

using Json = nlohmann::ordered_json;

struct Rgba {
  unsigned char r = 0, g = 0, b = 0, a = 0;
};

enum class WindowTheme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowEntry {
  std::string label = "main";
  bool create = true;
  std::string url;  // external URL or a path on the local content origin
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = true;
  std::optional<double> x, y;
  double width = 1280, height = 800;
  std::optional<double> min_width = 900, min_height = 600;
  std::optional<double> max_width, max_height;
  std::optional<double> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title = "Kestravo";
  bool fullscreen = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<WindowTheme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
  std::optional<std::string> window_classname;
  std::optional<Rgba> background_color;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> data_directory;
  std::optional<std::string> proxy_url;
  std::optional<std::string> parent;
  bool javascript_disabled = false;
  bool use_https_scheme = false;
  bool browser_extensions_enabled = false;
  std::optional<std::string> background_throttling;
  std::optional<Json> window_effects;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool visible_on_all_workspaces = false, hidden_title = false, accept_first_mouse = false,
       disable_input_accessory_view = false;
  bool allow_link_preview = true;
  std::optional<Json> traffic_light_position;
  std::optional<std::string> tabbing_identifier;
  std::optional<Json> data_store_identifier;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  std::optional<Json> headers;
  std::vector<std::string> capabilities;
  std::string pattern = "brownfield";
};

struct BuildSettings {
  std::string frontend_dist = "../src";  // a directory: the local content origin is the only local one
  std::optional<std::string> dev_url;
};

enum class WebviewInstallMode {
  DownloadBootstrapper,
  EmbedBootstrapper,
  OfflineInstaller,
  FixedRuntime,
  Skip
};

struct BundleSettings {
  // The package kind the program was packaged as ("deb", "appimage", "nsis", ...); none when not
  // recorded. The build records it (KESTRAVO_BUNDLE_TYPE); the Debian package's program says "deb".
  std::optional<std::string> type = recorded_type();
  static std::optional<std::string> recorded_type() {
    const std::string_view kind = build::kBundleType;
    if (kind.empty()) return std::nullopt;
    return std::string(kind);
  }
  std::vector<std::string> icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico"};
  WebviewInstallMode webview_install_mode = WebviewInstallMode::DownloadBootstrapper;
  bool webview_install_silent = true;
  std::optional<std::string> fixed_runtime_path;
};

// Service name -> its settings section.
using PluginSettings = std::map<std::string, Json>;

struct AppConfig {
  std::optional<std::string> product_name = "Kestravo";
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version = "0.1.0";
  std::string identifier = "com.kestravo.desktop";
  std::vector<WindowEntry> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
  bool global_page_object = false;
  bool private_macos_api = false;
  bool gtk_app_id = false;
  std::optional<Json> tray_icon;  // no tray icon
};

struct PackageMetadata {
  std::string name = "Kestravo";
  formats::SemVer version;
  std::string authors = "Kestravo GmbH";
  std::string description = "Kestravo Desktop App";
  std::string package_identifier = "kestravo-desktop";
};

// The service's web host root, scheme https, no trailing slash (the loader page redirects here).
std::string web_host_root();

// The configuration with the build's web host and updater key.
AppConfig make_app_config();
Result<PackageMetadata> make_package_metadata();
// The same with another version text; fails when it does not parse.
Result<PackageMetadata> make_package_metadata(std::string_view version_text);

}  // namespace kv
