// HTTP client on libcurl: one easy handle per request, run on the calling (worker) thread.
//
//   net::ClientOptions options;            // User-Agent kestravo-updater/<version>, system trust
//   options.timeout = 30s;                 // total: connection to end of body
//   options.proxy = "http://proxy:3128";   // for every scheme
//   auto response = net::Client(options).get(url, headers);  // status, headers, whole body
//
// Redirects are followed (at most 10). TLS is verified against the system trust store; the two
// relaxations (certificates, host names) are separate and only the caller's options set them.
// Failure texts name the kind and the URL, for example "error sending request for url (URL): ...".
// Every transfer has a connect time-out and a low-speed limit besides the caller's total limit, and
// ends early when its stop token is asked to stop (the program is shutting down). libcurl is loaded
// and initialised by the first request (net/curl_api.h); a request fails with "error building the
// HTTP client for url (URL): ..." when it cannot be.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/headers.h"

namespace kv::net {

std::string default_user_agent();  // "kestravo-updater/<version>"

inline constexpr long kMaxRedirects = 10;

// A timeout given in milliseconds by a caller, clamped to what the duration type holds.
std::chrono::milliseconds timeout_from_ms(std::uint64_t ms);

// What bounds every transfer whatever the caller asks: a peer that accepts and then goes quiet must
// not hold a thread for ever.
struct TransferLimits {
  std::chrono::milliseconds connect{30'000};  // name look-up, TCP and TLS handshake
  // Fewer than `low_speed_bytes` per second, on average over `low_speed_time`, ends the transfer.
  std::uint64_t low_speed_bytes = 1;
  std::chrono::milliseconds low_speed_time{60'000};
};

// What one read from the connection takes at most, and the largest chunk a streamed body is handed
// in: a chunk is what arrived in one read, at most this much. libcurl reads 16 KiB at a time by
// default and hands a body on in pieces of at most that size whatever it read, so a fast download
// would be thousands of chunks, each of them work downstream (a progress message to the page).
inline constexpr std::size_t kReadBufferBytes = 512 * 1024;

// Bodies of error answers are cut here: a refusal's text is all anyone reads of it.
inline constexpr std::size_t kKeptErrorBody = 4 * 1024;
inline constexpr std::size_t kNoBodyLimit = static_cast<std::size_t>(-1);

struct ClientOptions {
  std::string user_agent = default_user_agent();
  std::optional<std::chrono::milliseconds> timeout;  // unset: no limit
  std::optional<std::string> proxy;                  // absolute URL; used for every scheme
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Only https, for the request and every redirect (a secure endpoint never becomes a plain one).
  bool https_only = false;
  // Trust these roots instead of the system store. Set by tests only; nothing a user or a page
  // controls reaches it.
  std::optional<std::filesystem::path> ca_file;
  TransferLimits limits;
  // Asked to stop: the transfer ends within about a second with "request aborted for url (URL)".
  std::stop_token stop;
};

struct ResponseHead {
  long status = 0;
  std::vector<HeaderSet::Entry> headers;  // of the final response, names as sent
  std::string url;                        // after redirects
  // The first value of a header, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::vector<std::uint8_t> body;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // GET with the body in memory. A success body (2xx) above `max_body` bytes fails the request with
  // "error reading response body for url (URL): larger than N bytes"; the body of any other status
  // is kept up to kKeptErrorBody bytes and the rest is not read.
  Result<Response> get(const std::string& url, const HeaderSet& headers,
                       std::size_t max_body = kNoBodyLimit) const;

  // GET with the body delivered in chunks as it arrives, one per read (at most kReadBufferBytes).
  // `on_head` runs once before the first chunk (also for an empty body); returning false from
  // either callback stops the transfer, which then fails with "request aborted for url (URL)". A
  // Content-Length that is not a valid number counts as absent: the body is read to the end of
  // the stream.
  using HeadHandler = std::function<bool(const ResponseHead&)>;
  using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;
  Result<ResponseHead> get_streamed(const std::string& url, const HeaderSet& headers,
                                    const HeadHandler& on_head, const ChunkHandler& on_chunk) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The URL with any password in it replaced, for texts that a page or a log may see.
std::string redact_url(const std::string& url);

}  // namespace kv::net
