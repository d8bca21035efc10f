// The desktop's colour scheme from the XDG settings portal (org.freedesktop.appearance
// color-scheme), which is where GNOME and KDE keep their dark-mode switch; GTK's own settings
// do not follow it. Read asynchronously on the session bus and followed through SettingChanged;
// while the portal has not answered, is missing or states no preference, GTK's settings decide.
#include "platform/gtk/backend.h"
#include "platform/gtk/gtk_extras.h"

namespace kv::platform::gtk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// A portal that takes the call and never answers leaves GTK's settings in charge.
constexpr gint kPortalTimeoutMs = 5000;

struct PortalCall {
  GtkPlatform* platform;
  std::shared_ptr<std::atomic<bool>> alive;
  bool read_one = true;  // ReadOne first; portals before version 2 know only Read
};

// The theme that a color-scheme value asks for, through the variants that wrap it (Read adds one
// more than ReadOne): 1 prefers dark, 2 prefers light, 0 and anything else state no preference.
std::optional<Theme> scheme_theme(GVariant* value) {
  std::vector<GVariant*> unwrapped;
  GVariant* inner = value;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT))
    unwrapped.push_back(inner = g_variant_get_variant(inner));
  std::optional<Theme> theme;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(inner);
    if (scheme == 1) theme = Theme::Dark;
    if (scheme == 2) theme = Theme::Light;
  }
  for (GVariant* v : unwrapped) g_variant_unref(v);
  return theme;
}

void read_scheme(GDBusConnection* bus, std::unique_ptr<PortalCall> call);

void on_read_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PortalCall> call(static_cast<PortalCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (unknown_method && call->read_one && *call->alive) {
      call->read_one = false;
      return read_scheme(G_DBUS_CONNECTION(source), std::move(call));
    }
    return;  // no portal, or no such setting: GTK's settings decide
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const auto theme = scheme_theme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (*call->alive) call->platform->on_portal_scheme(theme);
}

void read_scheme(GDBusConnection* bus, std::unique_ptr<PortalCall> call) {
  // The method is read before the call is handed over: argument order is unspecified.
  const char* method = call->read_one ? "ReadOne" : "Read";
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_read_reply, call.release());
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  const bool scheme = g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0;
  const auto theme = scheme ? scheme_theme(value) : std::nullopt;
  g_variant_unref(value);
  if (scheme) static_cast<GtkPlatform*>(data)->on_portal_scheme(theme);
}

struct PortalConnecting {
  GtkPlatform* platform;
  std::shared_ptr<std::atomic<bool>> alive;
  bool by_address;
};

void on_portal_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PortalConnecting> connecting(static_cast<PortalConnecting*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = connecting->by_address ? g_dbus_connection_new_for_address_finish(result, &error)
                                                : g_bus_get_finish(result, &error);
  if (error) g_error_free(error);
  if (!bus) return;  // no session bus: GTK's settings decide
  if (*connecting->alive) connecting->platform->watch_portal(bus);
  g_object_unref(bus);
}

}  // namespace

void GtkPlatform::start_portal_watch() {
  if (portal_started_) return;
  portal_started_ = true;
  auto* connecting = new PortalConnecting{this, alive_, portal_bus_address.has_value()};
  if (portal_bus_address) {
    g_dbus_connection_new_for_address(
        portal_bus_address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_portal_bus, connecting);
  } else {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_portal_bus, connecting);
  }
}

// Subscribes before reading, so that no change falls between the answer and the subscription.
void GtkPlatform::watch_portal(GDBusConnection* bus) {
  portal_bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  portal_signal_ = g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                                      kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_setting_changed, this, nullptr);
  read_scheme(bus, std::make_unique<PortalCall>(PortalCall{this, alive_}));
}

void GtkPlatform::stop_portal_watch() {
  if (portal_bus.get() && portal_signal_)
    g_dbus_connection_signal_unsubscribe(portal_bus.get(), portal_signal_);
  portal_signal_ = 0;
  portal_bus.reset();
}

void GtkPlatform::on_portal_scheme(std::optional<Theme> theme) {
  portal_theme_ = theme;
  on_theme_changed();
}

Theme GtkPlatform::system_theme() {
  return portal_theme_ ? *portal_theme_ : read_system_theme();
}

void use_settings_portal_bus(Platform& platform, const std::string& address) {
  static_cast<GtkPlatform&>(platform).portal_bus_address = address;
}

}  // namespace kv::platform::gtk
