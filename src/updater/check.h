// The update check: asks each endpoint in turn for a manifest, picks this platform's package,
// decides on the versions and keeps an applicable update as a PendingUpdate.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "formats/semver.h"
#include "net/http.h"
#include "shell/resources.h"
#include "updater/manifest.h"
#include "updater/pending_update.h"
#include "updater/settings.h"
#include "updater/target.h"

namespace kv::updater {

inline constexpr const char* kNoEndpointsMessage = "Updater does not have any endpoints set.";
inline constexpr const char* kNoExtractPathMessage = "Failed to determine updater package extract path.";
inline constexpr const char* kNoReleaseMessage = "Could not fetch a valid release JSON from the remote";
inline constexpr const char* kFormatDateMessage = "Failed to format date";

// A manifest is a few KiB; a larger answer counts as an unusable one.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{16} << 20;

// The page's arguments, type-checked but otherwise as sent.
struct CheckArguments {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// What the check knows of the program.
struct CheckEnvironment {
  const UpdaterSettings* settings = nullptr;
  formats::SemVer current_version;
  std::string product_name;
  PlatformWords words;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> ca_file;  // tests only
  net::TransferLimits limits;                    // shorter in tests
  std::size_t max_manifest_bytes = kMaxManifestBytes;
  std::stop_token stop;  // the program is shutting down
  // The running program's path; fails with the operating system's text.
  std::function<Result<std::filesystem::path>()> executable;
};

// Stores the new handle in the calling webview's table and returns its id.
using StoreHandle = std::function<Result<ResourceId>(std::shared_ptr<PendingUpdate>)>;

// Null when no update applies, else the UpdateMetadata record (rid, currentVersion, version, date,
// body, rawJson). Blocks for the endpoint requests; run it on a thread of its own.
Result<ManifestJson> check_for_update(const CheckArguments& arguments, const CheckEnvironment& environment,
                                      const StoreHandle& store);

// "1.0.0+7" -> "1.0.0%2B7": controls, DEL, "+" and every byte from 0x80 percent-encoded.
std::string encode_version(std::string_view text);
// The endpoint with its placeholders replaced, the percent-encoded forms first.
std::string fill_endpoint(std::string url, std::string_view version, std::string_view target,
                          std::string_view arch, std::string_view bundle_type);

// The path of the running program.
Result<std::filesystem::path> current_executable();

}  // namespace kv::updater
