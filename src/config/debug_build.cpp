/*
 * Settles a developer's start page from a variable's text and writes it, with the developer tools
 * switch, into the configuration's window entries; outside a debug build the entries stay as they
 * were.
 */
#include "config/debug_build.h"

#include <iostream>

#include "formats/url.h"

namespace kv {

std::optional<std::string> dev_start_url(bool debug_build, const char* value) {
  if (!debug_build || !value || !*value) return std::nullopt;
  auto url = formats::Url::parse(value);
  if (!url) return std::nullopt;
  const std::string host = url->hostname();
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (url->scheme() == "https" || (url->scheme() == "http" && loopback)) return url->href();
  return std::nullopt;
}

void apply_debug_build_options(AppConfig& config, bool debug_build, const char* dev_url) {
  if (!debug_build) return;
  const auto start = dev_start_url(debug_build, dev_url);
  if (dev_url && *dev_url && !start)
    std::cerr << kDevUrlVariable << " ignored: give http://localhost:PORT/ or an https:// URL\n";
  for (auto& entry : config.windows) {
    // An entry that already says true or false keeps its choice; only an unset one is turned on.
    if (!entry.devtools) entry.devtools = true;
    if (start && entry.label == "main") entry.url = *start;
  }
}

}  // namespace kv
