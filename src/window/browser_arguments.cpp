/*
 * Builds the browser process's argument string by appending to a fixed base, each later part
 * bringing its own leading space.
 */
#include "window/browser_arguments.h"

#include "formats/url.h"

namespace kv {

namespace {

constexpr const char* kDisabledFeatures = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
constexpr const char* kAutoplay = " --autoplay-policy=no-user-gesture-required";

}  // namespace

Result<std::string> browser_arguments(const std::optional<std::string>& additional, bool autoplay,
                                      const std::optional<std::string>& proxy_url) {
  // Returned before anything else is examined: autoplay is ignored, the proxy URL is not even
  // parsed, and an empty string counts as set.
  if (additional) return *additional;
  std::string arguments = kDisabledFeatures;
  if (autoplay) arguments += kAutoplay;
  if (proxy_url) {
    auto url = formats::Url::parse(*proxy_url);
    if (!url) return fail("the proxy URL " + *proxy_url + " is not a URL: " + url.error());
    const std::string scheme = url->scheme();
    if (scheme != "http" && scheme != "socks5")
      return fail("the proxy URL " + *proxy_url + " must use http or socks5");
    if (url->hostname().empty()) return fail("the proxy URL " + *proxy_url + " names no host");
    std::string port = url->port();
    if (port.empty()) port = scheme == "http" ? "80" : "1080";
    arguments += " --proxy-server=" + scheme + "://" + url->hostname() + ":" + port;
  }
  return arguments;
}

}  // namespace kv
