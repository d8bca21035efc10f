// The names that pages see, defined once. Page scripts receive them by substitution at build time.
#pragma once

#include <string_view>

namespace kv::bridge {

inline constexpr const char* kBridgeObject = "__KESTRAVO_INTERNALS__";
inline constexpr const char* kShellMarker = "isKestravo";
inline constexpr const char* kPatternProperty = "__KESTRAVO_PATTERN__";
inline constexpr const char* kSerializeHookKey = "__KESTRAVO_TO_IPC_KEY__";
inline constexpr const char* kInvokeKeyField = "__KESTRAVO_INVOKE_KEY__";
inline constexpr const char* kEventInternals = "__KESTRAVO_EVENT_PLUGIN_INTERNALS__";
// The page's listener table and the function that hands it an emitted event.
inline constexpr const char* kEventListeners = "__internal_unstable_listeners_object_id__";
inline constexpr const char* kEventDispatch = "__internal_unstable_listeners_function_id__";

inline constexpr const char* kCallbackHeader = "Kestravo-Callback";
inline constexpr const char* kErrorHeader = "Kestravo-Error";
inline constexpr const char* kInvokeKeyHeader = "Kestravo-Invoke-Key";
inline constexpr const char* kResponseHeader = "Kestravo-Response";
inline constexpr const char* kChannelIdHeader = "Kestravo-Channel-Id";
inline constexpr const char* kPlatformWord = "Kestravo";  // starts the header-related messages

inline constexpr const char* kChannelFetchCommand = "plugin:__KESTRAVO_CHANNEL__|fetch";
inline constexpr const char* kPlatformVersionCommand = "plugin:app|kestravo_version";
inline constexpr const char* kWindowEventPrefix = "kestravo://";
inline constexpr const char* kDragRegionAttribute = "data-kestravo-drag-region";

inline constexpr const char* kAssetScheme = "app";
inline constexpr const char* kIpcScheme = "ipc";
// The posted-message handler (the seam's kMessageHandler) exists only in this script world of the
// bridge's own, and only the relay runs there, in the top frame; the page's transport reaches the
// relay through a private DOM node.
inline constexpr const char* kBridgeWorld = "kestravo-bridge";
inline constexpr const char* kRelayReady = "kestravo-relay-ready";
inline constexpr const char* kRelayOffer = "kestravo-relay-offer";
inline constexpr const char* kRelayAccept = "kestravo-relay-accept";
inline constexpr const char* kRelayPost = "kestravo-relay-post";

// Page-visible forms on this platform. WebView2 serves custom schemes as
// http://<scheme>.localhost; WebKitGTK serves them as <scheme>://localhost. A custom scheme's URL
// is kSchemeUrlBefore, the scheme's name, then kSchemeUrlAfter. (The page-script embedding reads
// the branch of the build's platform.)
#ifdef _WIN32
inline constexpr const char* kLocalOrigin = "http://app.localhost";
inline constexpr const char* kIpcOrigin = "http://ipc.localhost";
inline constexpr const char* kSchemeUrlBefore = "http://";
inline constexpr const char* kSchemeUrlAfter = ".localhost/";
#else
inline constexpr const char* kLocalOrigin = "app://localhost";
inline constexpr const char* kIpcOrigin = "ipc://localhost";
inline constexpr const char* kSchemeUrlBefore = "";
inline constexpr const char* kSchemeUrlAfter = "://localhost/";
#endif

// Command keys: "plugin:<module>|<command>" names a command of a module or service; any other key
// names an application command.
inline constexpr std::string_view kPluginPrefix = "plugin:";

// The module of a plugin key; empty for any other key.
constexpr std::string_view key_module(std::string_view key) {
  if (!key.starts_with(kPluginPrefix)) return {};
  key.remove_prefix(kPluginPrefix.size());
  return key.substr(0, key.find('|'));
}

// What follows the first "|"; empty without one.
constexpr std::string_view key_command(std::string_view key) {
  const auto bar = key.find('|');
  return bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);
}

}  // namespace kv::bridge
