#include "updater/download.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// Verifies the package while it is being written: a thread of its own reads back what the transfer
// has written so far and hashes it, so that once the last byte has arrived only the rest of the hash
// and the signature check are left. A pass over the whole file after the transfer would take longer
// than a fast transfer itself.
class FollowingVerifier {
 public:
  FollowingVerifier(formats::minisign::Verifier verifier, const std::filesystem::path& file)
      : verifier_(std::move(verifier)), file_(file), thread_([this] { follow(); }) {}

  ~FollowingVerifier() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // The file now holds `total` bytes, all handed to the system.
  void written(std::uint64_t total) {
    {
      std::lock_guard lock(mutex_);
      written_ = total;
    }
    wake_.notify_one();
  }

  // Every byte is written: waits for the rest to be read, then checks the signatures.
  Result<void> finish() {
    {
      std::unique_lock lock(mutex_);
      complete_ = true;
      wake_.notify_one();
      done_.wait(lock, [this] { return finished_; });
    }
    if (!read_) return read_;
    return verifier_.finish();
  }

 private:
  void follow() {
    std::vector<std::uint8_t> part(kVerifyPart);
    std::uint64_t read = 0;
    auto in = FileReader::open(file_);
    if (!in) read_ = fail(in.error());
    while (read_) {
      std::uint64_t available = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopped_ || complete_ || written_ > read; });
        if (stopped_ || (complete_ && written_ == read)) break;
        available = written_ - read;
      }
      // Only what is known to be written is read, so the end of the file is never met early.
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(available, part.size()));
      auto n = in->read(std::span(part).first(wanted));
      if (!n) {
        read_ = fail(n.error());
      } else if (*n < wanted) {
        read_ = fail(path_text(file_) + ": shorter than written");
      } else {
        verifier_.update(std::span(part).first(*n));
        read += *n;
      }
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_one();
  }

  formats::minisign::Verifier verifier_;
  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t written_ = 0;
  bool complete_ = false, stopped_ = false, finished_ = false;
  Result<void> read_;   // written by the thread only, read once it has finished
  std::thread thread_;  // last: starts once everything above is in place
};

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

  // Set up before the transfer; a key or signature that cannot be read still fails only after
  // "Finished", as the check of the downloaded bytes.
  auto verifier = formats::minisign::begin_verification(update.signature, pubkey);
  // Here rather than at start-up, which is kept short: what killed downloads left behind goes before
  // a new one takes its place.
  sweep_stale_download_folders(temp_dir, update.product_name);
  auto file = PackageFile::create(temp_dir, download_folder_prefix(update.product_name, update.version));
  if (!file) return fail(file.error());
  std::optional<FollowingVerifier> following;
  if (verifier) following.emplace(std::move(*verifier), file->path());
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
    if (following) following->written(file->size());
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

  if (!verifier) return fail(verifier.error());
  if (auto verified = following->finish(); !verified) return fail(verified.error());
  following.reset();  // its reading handle is closed before the file is handed on
  return std::move(*file);
}

}  // namespace kv::updater
