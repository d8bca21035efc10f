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
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/headers.h"

namespace kv::net {

// Initialises libcurl for the process; start-up calls it once, later calls do nothing.
void init();

std::string default_user_agent();  // "kestravo-updater/<version>"

inline constexpr long kMaxRedirects = 10;

// A timeout given in milliseconds by a caller, clamped to what the duration type holds.
std::chrono::milliseconds timeout_from_ms(std::uint64_t ms);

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

  // GET with the whole body in memory.
  Result<Response> get(const std::string& url, const HeaderSet& headers) const;

  // GET with the body delivered in chunks as it arrives. `on_head` runs once before the first
  // chunk (also for an empty body); returning false from either callback stops the transfer,
  // which then fails with "request aborted for url (URL)".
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
