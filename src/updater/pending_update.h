// The native handle of an applicable update, kept in the calling webview's resource table until
// the page closes it; the download and install steps work on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/rfc3339.h"
#include "net/headers.h"
#include "net/http.h"
#include "shell/resources.h"
#include "updater/manifest.h"
#include "updater/settings.h"

namespace kv::updater {

struct PendingUpdate : Resource {
  std::string current_version;
  std::string version;  // the parsed version written back, so without a leading "v"
  std::optional<formats::DateTime> date;
  std::optional<std::string> notes;
  ManifestJson raw_json;  // the endpoint's whole body
  std::string download_url;
  std::string signature;
  net::HeaderSet headers;  // the caller's, without the Accept header the check adds
  std::optional<std::string> proxy;
  std::optional<std::chrono::milliseconds> timeout;  // for the download; unset by the check
  UpdaterSettings settings;
  std::vector<std::string> installer_args;
  std::vector<std::string> args;  // the program's own command line
  std::string product_name;
  std::function<void()> before_install;          // cleanup run just before the installer starts
  std::optional<std::filesystem::path> ca_file;  // test roots of the check's client, if any
  net::TransferLimits limits;                    // those of the check's client
};

}  // namespace kv::updater
