// The names that pages see, defined once. Page scripts receive them by substitution at build time.
#pragma once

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
// The engine's script message handler that posted calls go through
// (window.webkit.messageHandlers.<name> on WebKitGTK).
inline constexpr const char* kMessageHandler = "ipc";

// Page-visible forms on this platform. The Windows build serves custom schemes as
// http://<scheme>.localhost; WebKitGTK serves them as <scheme>://localhost.
inline constexpr const char* kLocalOrigin = "app://localhost";
inline constexpr const char* kIpcOrigin = "ipc://localhost";

}  // namespace kv::bridge
