// Toplevel windows: creation, geometry, native window events, monitors and the system theme.
#include <cmath>

#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

// Recognizes dark variants by suffix, ignoring case: Adwaita-dark and Foo:DARK match, while Darkly
// does not. A null name counts as not dark.
bool theme_name_is_dark(const char* name) {
  if (!name) return false;
  std::string s(name);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.size() >= 5 && (s.ends_with("-dark") || s.ends_with(":dark"));
}

// Dark if either the application preference or the theme's name says so. Without default settings,
// as when there is no display, the answer is Light.
Theme read_system_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
               nullptr);
  const bool dark = prefer_dark || theme_name_is_dark(theme_name);
  // g_object_get returns a copy of the string that the caller must free; g_free accepts null.
  g_free(theme_name);
  return dark ? Theme::Dark : Theme::Light;
}

// GDK reports logical units, which are multiplied by the monitor's integer scale. At scale 2, a
// 1920x1080 monitor at x = 1920 becomes 3840x2160 at x = 3840. The work area leaves out space
// taken by panels and docks.
Monitor to_monitor(GdkMonitor* m) {
  Monitor out;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{
        {r.x * scale, r.y * scale},
        {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
  };
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.rect = physical(geometry);
  out.work_area = physical(work);
  out.scale_factor = scale;
  return out;
}

double window_scale(GtkWidget* window) {
  return gtk_widget_get_scale_factor(window);
}

PhysicalSize physical_inner(GtkWidget* window) {
  const int scale = gtk_widget_get_scale_factor(window);
  int w = 0, h = 0;
  // Before the widget is realized there is no GdkWindow, and the size GTK holds for the window is
  // used instead.
  if (GdkWindow* gdk = gtk_widget_get_window(window)) {
    w = gdk_window_get_width(gdk);
    h = gdk_window_get_height(gdk);
  } else {
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  }
  return {static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

// Outer rectangle, frame included, as the window manager reports it.
PhysicalRect physical_outer(GtkWidget* window) {
  const int scale = gtk_widget_get_scale_factor(window);
  GdkRectangle r{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(window)) {
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    // Without a GdkWindow there are no frame extents to ask for, so this falls back to GTK's own
    // position and size.
    gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
  }
  return {{r.x * scale, r.y * scale},
          {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
}

// GTK sends one signal for both moves and resizes. Comparing with the last reported values splits
// it into Resized and Moved and drops repeats; if both changed, Resized comes first.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  const auto size = physical_inner(widget);
  if (size != w->last_size) {
    w->last_size = size;
    WindowEvent e(WindowEvent::Kind::Resized);
    e.size = size;
    w->platform->report(*w, e);
  }
  const auto position = physical_outer(widget).position;
  // last_position is empty until the first report, so the first configure event reports a position
  // even if it is 0,0.
  if (!w->last_position || *w->last_position != position) {
    w->last_position = position;
    WindowEvent e(WindowEvent::Kind::Moved);
    e.position = position;
    w->platform->report(*w, e);
  }
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  w->platform->report(*w, WindowEvent(WindowEvent::Kind::CloseRequested));
  // TRUE stops GTK's default, which would destroy the window. It stays open until destroy_window
  // is called.
  return TRUE;  // the shell decides whether to destroy
}

// Connected to both focus-in and focus-out; event->in tells them apart.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  WindowEvent e(WindowEvent::Kind::Focused);
  e.focused = event->in;
  w->platform->report(*w, e);
  return FALSE;
}

void on_scale(GObject* object, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  WindowEvent e(WindowEvent::Kind::ScaleChanged);
  e.scale_factor = window_scale(GTK_WIDGET(object));
  // The physical size changes with the scale even when the logical size does not: 800x600 goes
  // from 800x600 to 1600x1200 when the scale goes from 1 to 2.
  e.size = physical_inner(GTK_WIDGET(object));
  // The shell reports the new inner size along with the scale; configure need not repeat it.
  w->last_size = e.size;
  w->platform->report(*w, e);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowData*>(data);
  // The record is gone when this returns, so w must not be used afterwards.
  w->platform->on_window_destroyed(w);
}

void on_theme_notify(GObject*, GParamSpec*, gpointer data) {
  // The data here is the platform, not a window record, since one theme change concerns every
  // window.
  static_cast<GtkPlatform*>(data)->on_theme_changed();
}

Result<WindowId> GtkPlatform::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  auto data = std::make_unique<WindowData>();
  data->platform = this;
  data->id = state().next_id++;
  data->on_event = std::move(on_event);
  // Seeded with the current theme, so on_theme_changed reports to this window only after a real
  // change.
  data->last_theme = system_theme();

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return fail("could not create a window");
  GtkWindow* window = GTK_WINDOW(widget);
  data->window = widget;
  gtk_window_set_title(window, options.title.c_str());

  // Sizes arrive in physical pixels; GTK works in logical ones (device pixels / scale).
  auto primary = primary_monitor();
  // The window is not on a monitor yet, so the primary monitor's scale stands in for its own;
  // without a monitor it is 1.
  const double scale = primary ? primary->scale_factor : 1.0;
  // Rounds to the nearest integer, with halves away from zero: 1281 physical pixels at scale 2 are
  // 640.5 and become 641.
  auto logical = [scale](double v) { return static_cast<int>(std::lround(v / scale)); };

  if (GdkPixbuf* pixbuf = options.icon ? pixbuf_of(*options.icon) : nullptr) {
    gtk_window_set_icon(window, pixbuf);
    // The window keeps its own reference to the icon, so this one is dropped.
    g_object_unref(pixbuf);
  }

  gtk_window_set_default_size(window, logical(options.inner_size.width), logical(options.inner_size.height));
  GdkGeometry geometry{};
  // The flags tell GTK which fields of the geometry to read. With only a minimum given, the zero
  // maximum fields are ignored rather than taken as a limit.
  int hints = 0;
  if (options.min_inner_size) {
    geometry.min_width = logical(options.min_inner_size->width);
    geometry.min_height = logical(options.min_inner_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (options.max_inner_size) {
    geometry.max_width = logical(options.max_inner_size->width);
    geometry.max_height = logical(options.max_inner_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (options.position) {
    // North-west gravity: the position is that of the frame's top-left corner (outer position).
    gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(window, logical(options.position->x), logical(options.position->y));
  }
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_deletable(window, options.closable);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, options.focus);
  // The window is not shown yet, so maximizing and fullscreen are requests that take effect when
  // it is.
  if (options.maximized) gtk_window_maximize(window);
  if (options.fullscreen) gtk_window_fullscreen(window);

  // Kept in the record because window_state reads these values from there and not from GTK.
  data->maximizable = options.maximizable;
  data->minimizable = options.minimizable;
  data->always_on_top = options.always_on_top;
  data->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), data->content);
  gtk_widget_show(data->content);

  // Stays valid after the move into windows_, because only the owning pointer moves. The handlers
  // below hold it until on_window_destroyed disconnects them.
  WindowData* w = data.get();
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), w);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), w);
  // Stored before the window is shown, since showing it can raise signals whose receivers look the
  // window up by id.
  windows_[w->id] = std::move(data);

  if (options.visible) {
    gtk_widget_show(widget);
    if (options.focus) gtk_window_present(window);
  }
  return w->id;
}

void GtkPlatform::on_window_destroyed(WindowData* w) {
  const WindowId id = w->id;
  // Done while the record still exists, as is the webview's release below, which looks the window
  // up through window_data.
  cancel_pending_leave(w);
  if (w->webview) release_webview(*w->webview, false);  // the widget goes with its window
  // Tearing the window down may still raise focus or configure signals; the record goes now.
  g_signal_handlers_disconnect_by_data(w->window, w);
  // The node takes over ownership, so the id is already unknown to lookups while the record itself
  // lives on for the final report.
  auto node = windows_.extract(id);
  if (node.empty()) return;
  // Reported last: the handler may quit the loop or drop every reference to this window.
  report(*node.mapped(), WindowEvent(WindowEvent::Kind::Destroyed));
}

void GtkPlatform::destroy_window(WindowId window) {
  auto* w = window_data(window);
  if (!w) return;
  // The signal runs on_window_destroyed during this call, so w is dangling once it returns.
  gtk_widget_destroy(w->window);  // "destroy" reports Destroyed and removes the record
}

PhysicalSize GtkPlatform::inner_size(WindowId window) {
  auto* w = window_data(window);
  // An unknown id gives a default value here and in the queries below; window_state can tell the
  // caller so by returning nullopt.
  return w ? physical_inner(w->window) : PhysicalSize{};
}

PhysicalSize GtkPlatform::outer_size(WindowId window) {
  auto* w = window_data(window);
  return w ? physical_outer(w->window).size : PhysicalSize{};
}

PhysicalPosition GtkPlatform::inner_position(WindowId window) {
  auto* w = window_data(window);
  if (!w) return {};
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Before realization there is no client origin to ask for, so the outer position is the nearest
  // answer.
  if (!gdk) return physical_outer(w->window).position;
  int x = 0, y = 0;
  // Gives the corner of the client area in root coordinates, so it differs from outer_position by
  // the frame's left and top edges.
  gdk_window_get_origin(gdk, &x, &y);
  const int scale = gtk_widget_get_scale_factor(w->window);
  return {x * scale, y * scale};
}

PhysicalPosition GtkPlatform::outer_position(WindowId window) {
  auto* w = window_data(window);
  return w ? physical_outer(w->window).position : PhysicalPosition{};
}

double GtkPlatform::scale_factor(WindowId window) {
  auto* w = window_data(window);
  return w ? window_scale(w->window) : 1.0;
}

std::optional<Monitor> GtkPlatform::current_monitor(WindowId window) {
  auto* w = window_data(window);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  // An unknown or unrealized window is on no monitor yet; the primary one is returned, which may
  // itself be nullopt.
  if (!gdk) return primary_monitor();
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (!m) return primary_monitor();
  return to_monitor(m);
}

std::optional<WindowState> GtkPlatform::window_state(WindowId window) {
  auto* w = window_data(window);
  if (!w) return std::nullopt;
  GtkWindow* gtk = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Without a GdkWindow no state bits are set, so fullscreen and minimized read as false.
  const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  WindowState out;
  const char* title = gtk_window_get_title(gtk);
  out.title = title ? title : "";
  out.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  out.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
  out.maximized = gtk_window_is_maximized(gtk);
  out.focused = gtk_window_is_active(gtk);
  out.decorated = gtk_window_get_decorated(gtk);
  out.resizable = gtk_window_get_resizable(gtk);
  out.maximizable = w->maximizable;
  out.minimizable = w->minimizable;
  out.closable = gtk_window_get_deletable(gtk);
  out.visible = gtk_widget_get_visible(w->window);
  out.enabled = gtk_widget_get_sensitive(w->window);
  // Either source is enough: the window manager's state bit, or the option recorded at creation,
  // which also covers a window that has no GdkWindow yet.
  out.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) || w->always_on_top;
  return out;
}

void GtkPlatform::set_maximized(WindowId window, bool maximized) {
  auto* w = window_data(window);
  if (!w) return;
  if (maximized)
    gtk_window_maximize(GTK_WINDOW(w->window));
  else
    gtk_window_unmaximize(GTK_WINDOW(w->window));
}

std::vector<Monitor> GtkPlatform::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  // With no display the list is empty, which callers have to allow for.
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(to_monitor(m));
  return out;
}

std::optional<Monitor> GtkPlatform::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Some setups, Wayland among them, name no primary monitor; the first one is used then.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return to_monitor(m);
}

PhysicalPosition GtkPlatform::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a display, seat or pointer the result is a default position, which cannot be told from
  // a real one with the same coordinates.
  if (!pointer) return {};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  // The scale comes from the monitor under the pointer, as monitors can differ: logical 100,50 on
  // a monitor of scale 2 gives 200,100.
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return {x * scale, y * scale};
}

void GtkPlatform::on_theme_changed() {
  const Theme theme = system_theme();
  // The ids are collected first because a handler may create or destroy windows during report,
  // which would disturb an iteration over windows_.
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  for (auto id : ids) {
    auto* w = window_data(id);
    // Looked up afresh for each id, so a window destroyed by an earlier handler is skipped, as is
    // one that already has this theme.
    if (!w || w->last_theme == theme) continue;
    // Updated before the report, so a nested theme notification does not report the same theme
    // twice.
    w->last_theme = theme;
    WindowEvent e(WindowEvent::Kind::ThemeChanged);
    e.theme = theme;
    report(*w, e);
  }
}

}  // namespace kv::platform::gtk
