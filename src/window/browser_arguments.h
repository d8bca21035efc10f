// The argument string of a webview engine's browser process (WebView2 takes one).
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace kv {

// `additional` when it is set, unchanged. Otherwise the features that would open the engine's own
// windows or reach its vendor's services switched off, media that may play without a gesture when
// `autoplay` is on, and the proxy when one is set: "--proxy-server=" with "http://" or "socks5://"
// by the proxy URL's scheme, its host, ":" and its port (the scheme's usual port when the URL names
// none: 80, or 1080 for SOCKS). A proxy URL of another scheme, or not a URL, fails: the webview
// must not quietly go without the proxy it was given.
Result<std::string> browser_arguments(const std::optional<std::string>& additional, bool autoplay,
                                      const std::optional<std::string>& proxy_url);

}  // namespace kv
