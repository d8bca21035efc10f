// The compiled-in configuration. Every value is a constant of the program; nothing is read from a
// file, the registry or the environment. Built once as part of the AppContext, read-only after.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "formats/semver.h"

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
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = true;
  std::optional<double> x, y;
  double width = 1280, height = 800;
  std::optional<double> minWidth = 900, minHeight = 600;
  std::optional<double> maxWidth, maxHeight;
  std::optional<double> preventOverflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title = "Kestravo";
  bool fullscreen = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false, alwaysOnTop = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  bool shadow = true;
  std::optional<WindowTheme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Overlay;
  std::optional<std::string> windowClassname;
  std::optional<Rgba> backgroundColor;
  bool incognito = false;
  bool zoomHotkeysEnabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> additionalBrowserArgs;
  std::optional<std::string> dataDirectory;
  std::optional<std::string> proxyUrl;
  std::optional<std::string> parent;
  bool javascriptDisabled = false;
  bool useHttpsScheme = false;
  bool browserExtensionsEnabled = false;
  std::optional<std::string> backgroundThrottling;
  std::optional<Json> windowEffects;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  bool visibleOnAllWorkspaces = false, hiddenTitle = false, acceptFirstMouse = false,
       disableInputAccessoryView = false;
  bool allowLinkPreview = true;
  std::optional<Json> trafficLightPosition;
  std::optional<std::string> tabbingIdentifier;
  std::optional<Json> dataStoreIdentifier;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> devCsp;
  bool freezePrototype = false;
  std::optional<Json> headers;
  std::vector<std::string> capabilities;
  std::string pattern = "brownfield";
};

struct BuildSettings {
  std::string frontendDist = "../src";  // a directory: the local content origin is the only local one
  std::optional<std::string> devUrl;
};

enum class WebviewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };

struct BundleSettings {
  std::vector<std::string> icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico"};
  WebviewInstallMode webviewInstallMode = WebviewInstallMode::DownloadBootstrapper;
  bool webviewInstallSilent = true;
  std::optional<std::string> fixedRuntimePath;
};

// Service name -> its settings section.
using PluginSettings = std::map<std::string, Json>;

struct AppConfig {
  std::optional<std::string> productName = "Kestravo";
  std::optional<std::string> mainBinaryName;
  std::optional<std::string> version = "0.1.0";
  std::string identifier = "com.kestravo.desktop";
  std::vector<WindowEntry> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
  bool globalPageObject = false;
  bool privateMacosApi = false;
  bool gtkAppId = false;
  std::optional<Json> trayIcon;  // no tray icon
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
