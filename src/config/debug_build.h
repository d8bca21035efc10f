// What only a Debug build offers a web developer: the webview's developer tools, and a start
// page of their own (KESTRAVO_DEV_URL) instead of the web host's. Release builds (every build
// type but Debug) offer neither.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace kv {

#ifdef NDEBUG
inline constexpr bool kDebugBuild = false;
#else
inline constexpr bool kDebugBuild = true;
#endif

inline constexpr const char* kDevUrlVariable = "KESTRAVO_DEV_URL";

// The start page that `value` (the variable's text, null when unset) asks for: honoured only in
// a debug build, and only an http URL of this machine (localhost, 127.0.0.1 or [::1]) or an https
// URL. Plain http elsewhere would hand the page to anyone on the way.
std::optional<std::string> dev_start_url(bool debug_build, const char* value);

// Turns developer tools on and applies KESTRAVO_DEV_URL to the main window, in a debug build;
// a variable that is set but refused is reported on stderr.
void apply_debug_build_options(AppConfig& config, bool debug_build, const char* dev_url);

}  // namespace kv
