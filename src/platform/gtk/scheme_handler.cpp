// Custom URI schemes: engine requests handed to the seam's handler and answered from any thread.
#include <mutex>
#include <optional>
#include <utility>

#include "platform/gtk/backend.h"
#include "platform/gtk/gtk_extras.h"

namespace kv::platform::gtk {

namespace {

// Bytes taken out of the engine's request bodies, read or skipped; see gtk_extras.h.
std::atomic<std::uint64_t> body_bytes_read{0};

// One engine request until it is answered. A request that its handler drops without an answer
// (a call that is refused in silence) stays pending for the page, parked until its webview goes.
struct PendingRequest {
  PendingRequest(WebKitURISchemeRequest* r, WebviewId w) : request(r), webview(w) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (answered) return;
    post_to_ui([request = request, webview = webview, stream = held_stream] {
      if (stream) g_object_unref(stream);
      if (state().live_webviews.count(webview))
        state().parked_requests[webview].push_back(request);
      else
        g_object_unref(request);
    });
  }

  // A small body's stream, released off the UI thread before the answer: it rides along with the
  // answer's trip to the UI thread instead of waking that thread once more. False once answered.
  bool hold_stream(GInputStream* stream) {
    std::lock_guard lock(mutex);
    if (answered) return false;
    held_stream = stream;
    return true;
  }
  // Marks the request answered and hands over the held stream (or null); nothing the second time.
  std::optional<GInputStream*> answer() {
    std::lock_guard lock(mutex);
    if (answered) return std::nullopt;
    answered = true;
    return std::exchange(held_stream, nullptr);
  }

  WebKitURISchemeRequest* request;
  WebviewId webview;
  std::mutex mutex;
  bool answered = false;
  GInputStream* held_stream = nullptr;
};

// The engine's body stream, opened on the UI thread when the request arrives and read on whichever
// thread the handler chooses; the engine never looks at it again. It goes back to the UI thread to
// be released, because it holds the engine's (single-threaded) copy of the body.
class EngineBody final : public SchemeBody {
 public:
  EngineBody(GInputStream* stream, std::weak_ptr<PendingRequest> pending)
      : stream_(stream), pending_(std::move(pending)) {}
  EngineBody(const EngineBody&) = delete;
  EngineBody& operator=(const EngineBody&) = delete;
  ~EngineBody() override {
    if (g_main_context_is_owner(g_main_context_default())) {
      g_object_unref(stream_);
      return;
    }
    // A large body goes at once, so that the engine's copy does not wait for the answer.
    const auto left = known_length();
    if (left && consumed_ + *left <= kHeldBodyBytes)
      if (const auto pending = pending_.lock(); pending && pending->hold_stream(stream_)) return;
    post_to_ui([stream = stream_] { g_object_unref(stream); });
  }

  Result<std::optional<std::vector<std::uint8_t>>> read(std::size_t limit) override {
    using Body = std::optional<std::vector<std::uint8_t>>;
    // A body whose length the stream tells is read into one allocation of that length; a longer
    // one than allowed is not read at all.
    const auto known = known_length();
    if (known && *known > limit) return Body();
    std::vector<std::uint8_t> out(known ? *known : std::min<std::size_t>(limit + 1, 64 * 1024));
    std::size_t used = 0;
    for (;;) {
      if (used == out.size()) {
        if (known || used > limit) break;
        // Length not told: grow by doubling, never past one byte beyond the limit.
        out.resize(std::min(out.size() * 2, limit + 1));
      }
      GError* error = nullptr;
      const gssize n = g_input_stream_read(stream_, out.data() + used, out.size() - used, nullptr, &error);
      if (n < 0) {
        std::string message = error ? error->message : "the request body could not be read";
        if (error) g_error_free(error);
        return fail(std::move(message));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      consumed_ += static_cast<std::size_t>(n);
      body_bytes_read.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    if (used > limit) return Body();
    out.resize(used);
    return Body(std::move(out));
  }

  std::size_t length_up_to(std::size_t limit) override {
    if (const auto known = known_length()) return std::min(*known, limit + 1);
    const gssize skipped = g_input_stream_skip(stream_, static_cast<gsize>(limit) + 1, nullptr, nullptr);
    if (skipped > 0) consumed_ += static_cast<std::size_t>(skipped);
    if (skipped > 0)
      body_bytes_read.fetch_add(static_cast<std::uint64_t>(skipped), std::memory_order_relaxed);
    return skipped < 0 ? limit + 1 : static_cast<std::size_t>(skipped);
  }

 private:
  // What is left of the body, when the stream can tell without reading it (the engine hands the
  // body over as a stream over memory).
  std::optional<std::size_t> known_length() {
    if (!G_IS_SEEKABLE(stream_) || !g_seekable_can_seek(G_SEEKABLE(stream_))) return std::nullopt;
    auto* seekable = G_SEEKABLE(stream_);
    const goffset at = g_seekable_tell(seekable);
    if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
    const goffset end = g_seekable_tell(seekable);
    if (!g_seekable_seek(seekable, at, G_SEEK_SET, nullptr, nullptr) || end < at) return std::nullopt;
    return static_cast<std::size_t>(end - at);
  }

  static constexpr std::size_t kHeldBodyBytes = 64 * 1024;
  GInputStream* stream_;
  std::weak_ptr<PendingRequest> pending_;
  std::size_t consumed_ = 0;
};

void free_response_body(gpointer data) {
  delete static_cast<std::vector<std::uint8_t>*>(data);
}

}  // namespace

std::uint64_t scheme_body_bytes_read() {
  return body_bytes_read.load(std::memory_order_relaxed);
}

// Method, URL and headers; the body stays in the engine until the handler reads it.
SchemeRequest read_request(WebKitURISchemeRequest* request, const std::shared_ptr<PendingRequest>& pending) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request))
    out.body = std::make_shared<EngineBody>(body, pending);
  return out;
}

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The engine reads the body from where it is: the bytes own the vector instead of copying it.
  const auto size = response.body.size();
  auto* owned = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, free_response_body, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  if (!state().live_webviews.count(entry->webview)) {
    // The engine keeps a context a little longer than its webview; its handler is gone.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the webview is gone");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  g_object_ref(request);
  auto pending = std::make_shared<PendingRequest>(request, entry->webview);
  // The handler may answer from any thread; the engine is only touched on the UI thread.
  auto read = read_request(request, pending);
  SchemeResponder respond = [pending](SchemeResponse response) {
    const auto held_stream = pending->answer();
    if (!held_stream) return;
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    post_to_ui([request = pending->request, shared, stream = *held_stream] {
      finish_request(request, std::move(*shared));
      g_object_unref(request);
      if (stream) g_object_unref(stream);
    });
  };
  entry->handler(entry->webview, std::move(read), std::move(respond));
}

void delete_scheme_entry(gpointer data) {
  delete static_cast<SchemeEntry*>(data);
}

}  // namespace kv::platform::gtk
