#include "updater/download.h"

#include <utility>

#include "common/log.h"
#include "formats/http_text.h"
#include "formats/minisign.h"
#include "net/http.h"
#include "updater/install_rules.h"

namespace kv::updater {

namespace {

// Parts of the file handed to the verifier: large enough for few reads, small beside the goal of
// a bounded memory.
constexpr std::size_t kVerifyPart = 1 << 20;

// "<product>-<version>-download-": the private folder of a downloaded package, before its 6 random
// characters.
std::string download_folder_prefix(const PendingUpdate& update) {
  return update.product_name + "-" + update.version + "-download-";
}

}  // namespace

Json started_message(std::optional<std::uint64_t> content_length) {
  Json data = Json::object();
  data["contentLength"] = content_length ? Json(*content_length) : Json(nullptr);
  Json message = Json::object();
  message["event"] = "Started";
  message["data"] = std::move(data);
  return message;
}

Json progress_message(std::uint64_t chunk_length) {
  Json message = Json::object();
  message["event"] = "Progress";
  message["data"] = Json{{"chunkLength", chunk_length}};
  return message;
}

Json finished_message() {
  return Json{{"event", "Finished"}};
}

Result<PendingUpdate> prepare_download(const PendingUpdate& update, const DownloadOptions& options) {
  PendingUpdate copy = update;
  if (options.headers) {
    net::HeaderSet headers;
    for (const auto& [name, value] : *options.headers)
      if (auto added = headers.append(name, value); !added) return fail(added.error());
    copy.headers = std::move(headers);
  }
  if (options.timeout_ms) copy.timeout = net::timeout_from_ms(*options.timeout_ms);
  return copy;
}

Result<void> verify_package_file(const std::filesystem::path& file, std::string_view signature,
                                 std::string_view pubkey) {
  auto verifier = formats::minisign::begin_verification(signature, pubkey);
  if (!verifier) return fail(verifier.error());
  auto read = read_file_in_parts(file, kVerifyPart,
                                 [&](std::span<const std::uint8_t> part) { verifier->update(part); });
  if (!read) return read;
  return verifier->finish();
}

Result<PackageFile> download_package(const PendingUpdate& update, std::string_view pubkey,
                                     const std::filesystem::path& temp_dir, const ProgressSink& progress,
                                     std::stop_token stop) {
  net::HeaderSet headers = update.headers;
  if (!headers.contains("Accept")) (void)headers.set("Accept", "application/octet-stream");

  // The client of the check: its product token, TLS relaxations, proxy and scheme rule.
  net::ClientOptions options;
  options.accept_invalid_certs = update.settings.dangerousAcceptInvalidCerts;
  options.accept_invalid_hostnames = update.settings.dangerousAcceptInvalidHostnames;
  options.https_only = !update.settings.dangerousInsecureTransportProtocol;
  options.timeout = update.timeout;
  options.proxy = update.proxy;
  options.ca_file = update.ca_file;
  options.limits = update.limits;
  options.stop = std::move(stop);

  auto file = PackageFile::create(temp_dir, download_folder_prefix(update));
  if (!file) return fail(file.error());
  std::optional<std::string> write_error;
  std::optional<long> refused_status;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  const net::Client::HeadHandler on_head = [&](const net::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;  // the body of a refusal is of no use
    }
    if (auto value = head.header("Content-Length")) content_length = formats::parse_content_length(*value);
    return true;
  };
  const net::Client::ChunkHandler on_chunk = [&](std::span<const std::uint8_t> chunk) {
    if (!started) {
      started = true;
      progress(started_message(content_length));
    }
    if (auto written = file->write(chunk); !written) {
      write_error = written.error();
      return false;  // a disk that takes no more ends the transfer
    }
    progress(progress_message(chunk.size()));
    return true;
  };

  log::debug([&] { return "downloading update " + net::redact_url(update.download_url); });
  auto head = net::Client(std::move(options)).get_streamed(update.download_url, headers, on_head, on_chunk);
  if (refused_status) return fail(download_status_text(*refused_status));
  if (write_error) return fail(*write_error);
  if (!head) return fail(head.error());
  // Written out before "Finished": a full disk fails the download like a broken transfer.
  if (auto closed = file->close(); !closed) return fail(closed.error());
  progress(finished_message());

  if (auto verified = verify_package_file(file->path(), update.signature, pubkey); !verified)
    return fail(verified.error());
  return std::move(*file);
}

}  // namespace kv::updater
