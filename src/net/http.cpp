#include "net/http.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "formats/http_text.h"
#include "formats/url.h"
#include "kestravo/build_config.h"
#include "net/curl_api.h"
#include "net/tls_host.h"

namespace kv::net {

namespace {

struct CurlDeleter {
  const CurlApi* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct ListDeleter {
  const CurlApi* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  const CurlApi* curl = nullptr;
  CURL* handle = nullptr;
  const ClientOptions* options = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool aborted = false;
  bool answered = false;  // a status line has arrived
  bool stalled = false;   // the low-speed limit ended it
  bool ignoring_length = false;
  bool bad_length = false;  // a Content-Length that is not a number, seen while curl still trusts it
  bool wrong_host = false;  // the certificate names another host (checked here only where TLS does not)
  const Client::HeadHandler* on_head = nullptr;
  const Client::ChunkHandler* on_chunk = nullptr;
  // Body bytes of the current read, not handed on yet: curl passes a read on in small pieces.
  std::vector<std::uint8_t> pending;
  // Bytes of heads and bodies so far, and the start of the current low-speed window.
  std::uint64_t received = 0;
  std::uint64_t window_bytes = 0;
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    if (curl->easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    if (on_head && !(*on_head)(head)) aborted = true;
    return !aborted;
  }

  // Hands what has arrived on as one chunk.
  bool deliver_pending() {
    if (pending.empty() || aborted) return !aborted;
    if (on_chunk && !(*on_chunk)(std::span<const std::uint8_t>(pending))) aborted = true;
    pending.clear();
    return !aborted;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->received += line.size();
  // Every response of a redirect chain starts with its status line; only the last one counts.
  if (line.starts_with("HTTP/")) {
    transfer->answered = true;
    transfer->head.headers.clear();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const std::string_view name = line.substr(0, colon);
  if (!transfer->ignoring_length && header_name_equal(name, "Content-Length") &&
      !formats::parse_content_length(value)) {
    transfer->bad_length = true;
    return 0;
  }
  transfer->head.headers.emplace_back(std::string(name), std::string(value));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->received += bytes;
  if (!transfer->deliver_head()) return 0;
  if (bytes == 0) return 0;
  if (!transfer->on_chunk) return bytes;
  // The pieces of one read are gathered; curl reports progress after each read, and the chunk goes
  // on from there (or here, once a read's worth is waiting).
  if (transfer->pending.size() + bytes > kReadBufferBytes && !transfer->deliver_pending()) return 0;
  // One block copy: the body's bytes are the same bytes whatever their type.
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  transfer->pending.insert(transfer->pending.end(), first, first + bytes);
  return bytes;
}

// curl calls this about once a second even when nothing arrives, which is what lets a quiet
// transfer notice a stop request or its own stall.
#ifdef _WIN32
// Called once a connection stands, before the request goes out on it.
int check_host_before_request(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  char* url = nullptr;
  transfer->curl->easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &url);
  if (url && tls_certificate_names_host(transfer->handle, url)) return CURL_PREREQFUNC_OK;
  transfer->wrong_host = true;
  return CURL_PREREQFUNC_ABORT;
}
#endif

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->deliver_pending()) return 1;
  if (transfer->options->stop.stop_requested()) {
    transfer->aborted = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  curl_off_t sending = 0;
  transfer->curl->easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &sending);
  // The connect time-out governs until the request is on its way.
  if (sending == 0) {
    transfer->window_start = now;
    return 0;
  }
  const auto& limits = transfer->options->limits;
  const auto window_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.low_speed_time.count(), 1));
  const std::uint64_t wanted = std::max<std::uint64_t>(1, limits.low_speed_bytes * window_ms / 1000);
  if (transfer->received - transfer->window_bytes >= wanted) {
    transfer->window_start = now;
    transfer->window_bytes = transfer->received;
  } else if (now - transfer->window_start >= limits.low_speed_time) {
    transfer->stalled = true;
    return 1;
  }
  return 0;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

std::string duration_text(std::chrono::milliseconds time) {
  const auto ms = time.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string failure_text(CURLcode code, const char* detail, const std::string& url, long redirects,
                         const Transfer& transfer) {
  const std::string shown = redact_url(url);
  if (transfer.aborted) return "request aborted for url (" + shown + ")";
  if (transfer.wrong_host) {
    return "error establishing a secure connection for url (" + shown +
           "): " + transfer.curl->easy_strerror(CURLE_PEER_FAILED_VERIFICATION) +
           ": the certificate does not name the host";
  }
  const auto& options = *transfer.options;
  // Before an answer the request has not got through; after it, the body has not.
  const std::string quiet = transfer.answered ? "error reading response body" : "error sending request";
  if (transfer.stalled) {
    return quiet + " for url (" + shown + "): less than " + std::to_string(options.limits.low_speed_bytes) +
           " bytes per second for " + duration_text(options.limits.low_speed_time);
  }
  std::string kind = "error sending request";
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // curl names one code for every time limit; the caller's own limit keeps its own words. The
    // only other limit curl keeps is the connect time-out: it fired only if the connection never
    // stood and the caller's limit is the longer one. (The elapsed time cannot tell them apart: curl
    // reports it from a later start than the limit's.)
    curl_off_t connected_us = 0;
    transfer.curl->easy_getinfo(transfer.handle, CURLINFO_PRETRANSFER_TIME_T, &connected_us);
    const bool connect_limit =
        connected_us == 0 && (!options.timeout || *options.timeout > options.limits.connect);
    kind = options.timeout && !connect_limit ? "operation timed out" : quiet;
  } else if (is_tls_failure(code)) {
    kind = "error establishing a secure connection";
  } else if (code == CURLE_TOO_MANY_REDIRECTS || (redirects > 0 && code == CURLE_UNSUPPORTED_PROTOCOL)) {
    kind = "error following redirect";
  } else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_BAD_CONTENT_ENCODING) {
    kind = "error reading response body";
  }
  std::string text = kind + " for url (" + shown + "): " + transfer.curl->easy_strerror(code);
  if (detail && *detail) text += std::string(": ") + detail;
  return text;
}

}  // namespace

std::chrono::milliseconds timeout_from_ms(std::uint64_t ms) {
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kMax)));
}

std::string default_user_agent() {
  return std::string("kestravo-updater/") + build::kVersion;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (header_name_equal(key, name)) return value;
  return std::nullopt;
}

std::string redact_url(const std::string& url) {
  auto parsed = formats::Url::parse(url);
  if (!parsed || parsed->password_.empty()) return url;
  parsed->password_ = "***";
  return parsed->href();
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Result<Response> Client::get(const std::string& url, const HeaderSet& headers, std::size_t max_body) const {
  Response response;
  bool refused = false;    // not a 2xx answer
  bool enough = false;     // as much of a refusal as is kept has arrived
  bool too_large = false;  // a success body beyond `max_body`
  const HeadHandler on_head = [&](const ResponseHead& head) {
    static_cast<ResponseHead&>(response) = head;
    refused = head.status < 200 || head.status > 299;
    if (refused) return true;
    const auto announced = head.header("Content-Length");
    const auto length = announced ? formats::parse_content_length(*announced) : std::nullopt;
    too_large = length && *length > max_body;
    return !too_large;
  };
  const ChunkHandler collect = [&](std::span<const std::uint8_t> chunk) {
    const std::size_t limit = refused ? std::min(max_body, kKeptErrorBody) : max_body;
    const std::size_t room = limit - std::min(limit, response.body.size());
    const std::size_t kept = std::min(room, chunk.size());
    response.body.insert(response.body.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(kept));
    if (kept == chunk.size()) return true;
    (refused ? enough : too_large) = true;
    return false;
  };
  auto head = get_streamed(url, headers, on_head, collect);
  if (too_large)
    return fail("error reading response body for url (" + redact_url(url) + "): larger than " +
                std::to_string(max_body) + " bytes");
  if (!head && !enough) return fail(head.error());
  if (head) static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

Result<ResponseHead> Client::get_streamed(const std::string& url, const HeaderSet& headers,
                                          const HeadHandler& on_head, const ChunkHandler& on_chunk) const {
  const auto api = curl_api();
  if (!api) return fail("error building the HTTP client for url (" + redact_url(url) + "): " + api.error());
  const CurlApi& curl = **api;
  std::unique_ptr<CURL, CurlDeleter> handle(curl.easy_init(), CurlDeleter{&curl});
  if (!handle) return fail("error building the HTTP client for url (" + redact_url(url) + ")");
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, ListDeleter> list(nullptr, ListDeleter{&curl});
  for (const auto& [name, value] : headers.entries()) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl.slist_append(list.get(), line.c_str());
    if (!grown) return fail("error building the HTTP client for url (" + redact_url(url) + ")");
    list.release();
    list.reset(grown);
  }

  Transfer transfer;
  const auto fresh = [&](bool ignoring_length) {
    transfer = Transfer{};
    transfer.curl = &curl;
    transfer.handle = h;
    transfer.options = &options_;
    transfer.on_head = on_head ? &on_head : nullptr;
    transfer.on_chunk = on_chunk ? &on_chunk : nullptr;
    transfer.ignoring_length = ignoring_length;
  };
  fresh(false);
  char error[CURL_ERROR_SIZE] = {};
  const char* protocols = options_.https_only ? "https" : "http,https";

  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  curl.easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBufferBytes));
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl.easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(options_.limits.connect.count(), 1)));
  if (options_.timeout) {
    // curl reads 0 as "no limit"; a zero limit means the request cannot finish in time.
    const auto ms = options_.timeout->count();
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  }
  if (options_.proxy) {
    curl.easy_setopt(h, CURLOPT_PROXY, options_.proxy->c_str());
    curl.easy_setopt(h, CURLOPT_NOPROXY, "");  // the given proxy serves every host, as asked
  }
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
#ifdef _WIN32
  // Schannel drops the host check together with the certificate check: keep it here.
  if (options_.accept_invalid_certs && !options_.accept_invalid_hostnames) {
    curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, check_host_before_request);
    curl.easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  }
#endif
  if (options_.ca_file) {
    // curl takes file names as UTF-8 text; a path's own form is wide on Windows.
    const std::u8string name = options_.ca_file->u8string();
    const std::string ca_file(reinterpret_cast<const char*>(name.data()), name.size());
    curl.easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl.easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file.c_str());
  }

  CURLcode code = curl.easy_perform(h);
  // curl reads a malformed Content-Length by its leading digits ("12a" as 12) or refuses the
  // answer, and would stop early or fail. Such a length counts as absent: the request is made once
  // more with lengths ignored, so the body is read to the end of the stream.
  const bool refused_length = code == CURLE_WEIRD_SERVER_REPLY && !transfer.head_delivered &&
                              std::string_view(error).find("Content-Length") != std::string_view::npos;
  if (transfer.bad_length || refused_length) {
    fresh(true);
    error[0] = '\0';
    curl.easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    code = curl.easy_perform(h);
  }
  // What arrived before the end, or before a failure, goes on as it would have.
  transfer.deliver_pending();
  long redirects = 0;
  curl.easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code != CURLE_OK || transfer.aborted) return fail(failure_text(code, error, url, redirects, transfer));
  if (!transfer.deliver_head()) return fail(failure_text(code, error, url, redirects, transfer));
  return std::move(transfer.head);
}

}  // namespace kv::net
