// Failed top-level loads: the engine's failure signals are classified and reported to the shell,
// which shows its own page in place of the engine's error text.
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

namespace {

void report_failure(WebviewData* v, LoadFailure::Reason reason, const char* uri, int status = 0) {
  v->load_failed = true;
  v->options.on_load_failed(v->id, LoadFailure{reason, uri ? uri : "", status});
}

// Navigations that were cancelled, replaced by another or turned into a download are not failures.
bool is_interruption(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || error->domain == WEBKIT_POLICY_ERROR ||
         error->domain == WEBKIT_PLUGIN_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR;
}

LoadFailure::Reason classify(const GError* error) {
  if (error->domain == G_RESOLVER_ERROR ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE))
    return LoadFailure::Reason::NameNotResolved;
  if (error->domain == G_TLS_ERROR) return LoadFailure::Reason::Certificate;
  return LoadFailure::Reason::NotAnswering;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (v->alternate_loading || !error || is_interruption(error)) return FALSE;
  report_failure(v, classify(error), failing_uri);
  return TRUE;  // no engine error page: the shell shows its own
}

// Returning TRUE keeps the engine from emitting load-failed as well. The certificate is not
// allowed for the host: nothing here bypasses the check.
gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags,
                       gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (v->alternate_loading) return FALSE;
  report_failure(v, LoadFailure::Reason::Certificate, failing_uri);
  return TRUE;
}

}  // namespace

void connect_load_failures(WebviewData* v) {
  if (!v->options.on_load_failed) return;
  g_signal_connect(v->view, "load-failed", G_CALLBACK(on_load_failed), v);
  g_signal_connect(v->view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), v);
}

void check_server_error(WebviewData* v) {
  if (!v->options.on_load_failed) return;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(v->view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (status >= 500 && status <= 599)
    report_failure(v, LoadFailure::Reason::ServerError, webkit_web_view_get_uri(v->view),
                   static_cast<int>(status));
}

void GtkPlatform::show_failed_load(WebviewId webview, const std::string& html, const std::string& url) {
  auto* v = webview_data(webview);
  if (!v || !v->view) return;
  v->alternate_requested = true;
  webkit_web_view_load_alternate_html(v->view, html.c_str(), url.c_str(), url.c_str());
}

}  // namespace kv::platform::gtk
