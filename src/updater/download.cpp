#include "updater/download.h"

#include <algorithm>
#include <limits>
#include <new>

#include "common/log.h"
#include "formats/http_text.h"
#include "formats/minisign.h"
#include "net/http.h"
#include "updater/install_rules.h"

namespace kv::updater {

namespace {

// A known length is reserved up front so that a large package is not copied while it grows; a
// server's claim above this is not trusted with memory before the bytes arrive.
constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;

void reserve(Bytes& buffer, std::uint64_t length) {
  try {
    buffer.reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
  } catch (const std::bad_alloc&) {
    // Grows chunk by chunk instead.
  }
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

Result<Bytes> download_package(const PendingUpdate& update, std::string_view pubkey,
                               const ProgressSink& progress, std::stop_token stop) {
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

  Bytes buffer;
  std::optional<long> refused_status;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  const net::Client::HeadHandler on_head = [&](const net::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;  // the body of a refusal is of no use
    }
    if (auto value = head.header("Content-Length")) content_length = formats::parse_content_length(*value);
    if (content_length) reserve(buffer, *content_length);
    return true;
  };
  const net::Client::ChunkHandler on_chunk = [&](std::span<const std::uint8_t> chunk) {
    if (!started) {
      started = true;
      progress(started_message(content_length));
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    progress(progress_message(chunk.size()));
    return true;
  };

  log::debug([&] { return "downloading update " + net::redact_url(update.download_url); });
  auto head = net::Client(std::move(options)).get_streamed(update.download_url, headers, on_head, on_chunk);
  if (refused_status) return fail(download_status_text(*refused_status));
  if (!head) return fail(head.error());
  progress(finished_message());

  if (auto verified = formats::minisign::verify(buffer, update.signature, pubkey); !verified)
    return fail(verified.error());
  return buffer;
}

}  // namespace kv::updater
