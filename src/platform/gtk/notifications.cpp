// Desktop notifications over the session bus (org.freedesktop.Notifications).
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

Result<void> GtkPlatform::show_notification(const Notification& notification) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail(message);
  }
  const std::string icon = notification.icon ? notification.icon->string() : std::string();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.app_id.c_str()));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", notification.app_id.c_str(), 0u, icon.c_str(),
                                       notification.title.c_str(), notification.body.value_or("").c_str(), &actions,
                                       &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  return {};
}

}  // namespace kv::platform::gtk
