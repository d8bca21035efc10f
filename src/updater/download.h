// The package download: fetches the package of a PendingUpdate into a file of a private folder with
// progress messages, and keeps it only once its minisign signature has verified.
//
//   auto file = download_package(*pending, pubkey, temp_dir, [&](const Json& m) { channel.send(m); });
//   // messages: {"event":"Started","data":{"contentLength":N|null}}, one
//   // {"event":"Progress","data":{"chunkLength":n}} per chunk, then {"event":"Finished"}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/command.h"
#include "shell/resources.h"
#include "updater/package_files.h"
#include "updater/pending_update.h"

namespace kv::updater {

// A complete, verified package on disk, kept in the calling webview's resource table; the file
// goes with the handle.
struct DownloadedPackage : Resource {
  explicit DownloadedPackage(PackageFile f) : file(std::move(f)) {}
  PackageFile file;
};

// The page's download arguments. `headers`, when given (even empty), replaces the check's set.
struct DownloadOptions {
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::uint64_t> timeout_ms;
};

// Receives each progress message, in order, on the downloading thread; must not throw.
using ProgressSink = std::function<void(const Json&)>;

// The update with the page's headers and time limit applied (a copy; the stored handle stays as
// it is). Fails with the header set's texts.
Result<PendingUpdate> prepare_download(const PendingUpdate& update, const DownloadOptions& options);

// Downloads the package of `update` as prepared above into a new private folder inside `temp_dir`
// (see PackageFile), sends the progress messages, and verifies the file against the update's
// signature and `pubkey` (Base64 of a minisign public-key file): read back and hashed on a thread of
// its own while it is written, checked once "Finished" is sent. Fails with the HTTP client's text,
// the status text, the operating system's text or the verification text; nothing is left on disk
// then. Blocks; run it on a thread of its own. `stop` ends the transfer early (the program is
// shutting down).
Result<PackageFile> download_package(const PendingUpdate& update, std::string_view pubkey,
                                     const std::filesystem::path& temp_dir, const ProgressSink& progress,
                                     std::stop_token stop = {});

// The progress messages.
Json started_message(std::optional<std::uint64_t> content_length);
Json progress_message(std::uint64_t chunk_length);
Json finished_message();

}  // namespace kv::updater
