// What the backend offers beyond the seam, for end-to-end tests and benchmarks (gtk_extras.h).
#include <gdk/gdkx.h>

#include "platform/gtk/backend.h"
#include "platform/gtk/gtk_extras.h"

namespace kv::platform::gtk {

// Carries the callback through the C API's data pointer: call_async_javascript allocates it and
// finish_async_call frees it.
struct AsyncCall {
  std::function<void(bool, std::string)> done;
};

void finish_async_call(GObject* object, GAsyncResult* result, gpointer data) {
  // Takes ownership back at once, so that both the error return and the normal one free the call.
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
  // An undefined result, or one with no JSON form, is reported as the text null with success true.
  std::string json = "null";
  if (value && !jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text) json = take_string(text);
  }
  if (value) g_object_unref(value);
  call->done(true, json);
}

// The text is run as a function body, so a script hands back a value with a return statement. The
// callback runs later from the main loop, and only when the webview has a view.
void call_async_javascript(Platform& platform, WebviewId webview, const std::string& body,
                           std::function<void(bool, std::string)> done) {
  auto* v = static_cast<GtkPlatform&>(platform).webview_data(webview);
  if (!v || !v->view) return;
  webkit_web_view_call_async_javascript_function(v->view, body.data(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, finish_async_call,
                                                 new AsyncCall{std::move(done)});
}

// Gives 0 for an unknown window, one not yet realized, or one on a display other than X11.
std::uint64_t x11_window(Platform& platform, WindowId window) {
  auto* w = static_cast<GtkPlatform&>(platform).window_data(window);
  if (!w) return 0;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

bool engine_loading(Platform& platform, WebviewId webview) {
  auto* v = static_cast<GtkPlatform&>(platform).webview_data(webview);
  return v && v->view && webkit_web_view_is_loading(v->view);
}

bool developer_extras_enabled(Platform& platform, WebviewId webview) {
  auto* v = static_cast<GtkPlatform&>(platform).webview_data(webview);
  if (!v || !v->view) return false;
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v->view));
}

namespace {

// A label directly inside the item gives its text; in a container, the last label among the direct
// children wins. With no label the text is empty.
std::string item_text(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (child && GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
  std::string text;
  if (child && GTK_IS_CONTAINER(child)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* l = children; l; l = l->next)
      if (GTK_IS_LABEL(l->data)) text = gtk_label_get_text(GTK_LABEL(l->data));
    g_list_free(children);
  }
  return text;
}

// Searches depth first and stops at the first match. Only a mapped item can match, so an entry in
// a closed menu is not found, but submenus are entered whether or not they are open.
std::optional<std::pair<int, int>> find_entry(GtkWidget* shell, const std::string& text) {
  std::optional<std::pair<int, int>> found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !found; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (!GTK_IS_MENU_ITEM(item)) continue;
    if (gtk_widget_get_mapped(item) && item_text(item) == text) {
      // An open submenu has a toplevel of its own, so the origin is taken from the item's
      // toplevel, not from the main window.
      GtkWidget* top = gtk_widget_get_toplevel(item);
      int x = 0, y = 0, ox = 0, oy = 0;
      if (gtk_widget_translate_coordinates(item, top, gtk_widget_get_allocated_width(item) / 2,
                                           gtk_widget_get_allocated_height(item) / 2, &x, &y) &&
          gtk_widget_get_window(top)) {
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        const int scale = gtk_widget_get_scale_factor(item);
        // GTK counts in logical pixels and the result is in device pixels: origin 100,50 with
        // centre 30,10 at scale 2 gives 260,120.
        found = std::make_pair((ox + x) * scale, (oy + y) * scale);
      }
    } else if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      found = find_entry(submenu, text);
    }
  }
  // Frees only the list; the widgets still belong to the container.
  g_list_free(children);
  return found;
}

}  // namespace

std::optional<std::pair<int, int>> menu_entry_center(Platform& platform, WindowId window,
                                                     const std::string& text) {
  auto* w = static_cast<GtkPlatform&>(platform).window_data(window);
  if (!w || !w->menu_bar) return std::nullopt;
  return find_entry(w->menu_bar, text);
}

// Low priority lets sources of higher priority that are ready run first.
void post_when_quiet(std::function<void()> task) {
  post_to_ui(std::move(task), G_PRIORITY_LOW);
}

// Runs one iteration of the default context and tells whether anything was dispatched; without
// block it returns at once when nothing is ready.
bool iterate_main_context(bool block) {
  return g_main_context_iteration(nullptr, block);
}

}  // namespace kv::platform::gtk
