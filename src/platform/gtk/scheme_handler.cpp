// Custom URI schemes: engine requests handed to the seam's handler and answered from any thread.
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

SchemeRequest read_request(WebKitURISchemeRequest* request) {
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
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    std::uint8_t buffer[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      out.body.insert(out.body.end(), buffer, buffer + n);
    }
    g_object_unref(body);
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  auto* bytes_copy = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes_copy);
  g_bytes_unref(bytes_copy);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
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

// One engine request until it is answered. A request that its handler drops without an answer
// (a call that is refused in silence) stays pending for the page, parked until its webview goes.
struct PendingRequest {
  PendingRequest(WebKitURISchemeRequest* r, WebviewId w) : request(r), webview(w) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (answered) return;
    post_to_ui([request = request, webview = webview] {
      if (state().live_webviews.count(webview))
        state().parked_requests[webview].push_back(request);
      else
        g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request;
  WebviewId webview;
  std::atomic<bool> answered{false};
};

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
  SchemeResponder respond = [pending](SchemeResponse response) {
    if (pending->answered.exchange(true)) return;
    auto shared = std::make_shared<SchemeResponse>(std::move(response));
    post_to_ui([request = pending->request, shared] {
      finish_request(request, *shared);
      g_object_unref(request);
    });
  };
  entry->handler(entry->webview, read_request(request), std::move(respond));
}

void delete_scheme_entry(gpointer data) {
  delete static_cast<SchemeEntry*>(data);
}

}  // namespace kv::platform::gtk
