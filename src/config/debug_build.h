// What only a Debug build offers a web developer: the webview's developer tools, and a start
// page of their own (KESTRAVO_DEV_URL) instead of the web host's. Every other build type (None and
// custom ones included) offers neither; the build decides (cmake/scripts/debug_features.cmake), not NDEBUG.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "kestravo/build_config.h"

namespace kv {

inline constexpr bool kDebugBuild = build::kDebugFeatures;

inline constexpr const char* kDevUrlVariable = "KESTRAVO_DEV_URL";

// The start page that `value` (the variable's text, null when unset) asks for: honoured only in
// a debug build, and only an http URL of this machine (localhost, 127.0.0.1 or [::1]) or an https
// URL. Plain http elsewhere would hand the page to anyone on the way.
std::optional<std::string> dev_start_url(bool debug_build, const char* value);

// Turns developer tools on and applies KESTRAVO_DEV_URL to the main window, in a debug build;
// a variable that is set but refused is reported on stderr.
void apply_debug_build_options(AppConfig& config, bool debug_build, const char* dev_url);

}  // namespace kv
