// What the backend offers beyond the seam, for end-to-end tests and benchmarks (gtk_extras.h).
#include <gdk/gdkx.h>

#include "platform/gtk/backend.h"
#include "platform/gtk/gtk_extras.h"

namespace kv::platform::gtk {

struct AsyncCall {
  std::function<void(bool, std::string)> done;
};

void finish_async_call(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    call->done(false, message);
    return;
  }
  std::string json = "null";
  if (value && !jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text) json = take_string(text);
  }
  if (value) g_object_unref(value);
  call->done(true, json);
}

void call_async_javascript(Platform& platform, WebviewId webview, const std::string& body,
                           std::function<void(bool, std::string)> done) {
  auto* v = static_cast<GtkPlatform&>(platform).webview_data(webview);
  if (!v || !v->view) return;
  webkit_web_view_call_async_javascript_function(v->view, body.data(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, finish_async_call,
                                                 new AsyncCall{std::move(done)});
}

std::uint64_t x11_window(Platform& platform, WindowId window) {
  auto* w = static_cast<GtkPlatform&>(platform).window_data(window);
  if (!w) return 0;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

bool developer_extras_enabled(Platform& platform, WebviewId webview) {
  auto* v = static_cast<GtkPlatform&>(platform).webview_data(webview);
  if (!v || !v->view) return false;
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v->view));
}

bool iterate_main_context(bool block) {
  return g_main_context_iteration(nullptr, block);
}

}  // namespace kv::platform::gtk
