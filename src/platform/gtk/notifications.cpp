// Desktop notifications: org.freedesktop.Notifications.Notify on the session bus, asynchronously,
// so that a slow, missing or hanging notification server never holds up the UI thread.
#include "platform/gtk/backend.h"
#include "platform/gtk/gtk_extras.h"

namespace kv::platform::gtk {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr gint kExpireServerDefault = -1;
// A server that takes the call and never answers fails it after this long.
constexpr gint kCallTimeoutMs = 25000;

// Lets a unique_ptr hold a GVariant reference, so the parameters are released on every path,
// including a call that is never sent.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// One notification on its way to the server. A unique_ptr owns it until send_notify hands it to
// GLib as user data; on_notify_reply takes it back.
struct NotifyCall {
  GtkPlatform* platform;
  std::shared_ptr<std::atomic<bool>> alive;
  std::unique_ptr<GVariant, VariantUnref> parameters;
  std::function<void(Result<void>)> done;

  // The platform and what `done` refers to may be gone by the time the bus answers.
  void finish(Result<void> result) {
    if (*alive) done(std::move(result));
  }
};

// Takes over `error`, which must not be null; the message is copied before the error that holds it
// is freed.
Result<void> take_error(GError* error) {
  std::string message = error->message;
  g_error_free(error);
  return fail(message);
}

// D-Bus strings must be UTF-8; GLib refuses (and logs a critical for) anything else.
GVariant* text(const std::string& value) {
  // Bytes that are not UTF-8 are replaced by U+FFFD. The variant returned is floating: the builder
  // or tuple it is put into takes it over.
  gchar* valid = g_utf8_make_valid(value.c_str(), -1);
  GVariant* out = g_variant_new_string(valid);
  g_free(valid);
  return out;
}

GVariant* notify_parameters(const Notification& n) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", text(n.desktop_entry));
  if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (n.sound_name) g_variant_builder_add(&hints, "{sv}", "sound-name", text(*n.sound_name));
  // The protocol has no optional arguments, so a missing icon goes out as an empty string.
  const std::string icon = n.icon ? n.icon->string() : std::string();
  GVariant* parameters =
      g_variant_new("(@su@s@s@s@asa{sv}i)", text(n.app_name), 0u, text(icon), text(n.title),
                    text(n.body_markup), g_variant_new_strv(nullptr, 0), &hints, kExpireServerDefault);
  // Sinking turns the floating reference into a real one. The D-Bus call would consume a floating
  // variant, while NotifyCall has to release what it holds.
  return g_variant_ref_sink(parameters);
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) return call->finish(take_error(error));
  g_variant_unref(reply);
  call->finish({});
}

// The parameters are read out before `call` is released, and they stay alive because the released
// NotifyCall still owns them until the reply.
void send_notify(GDBusConnection* bus, std::unique_ptr<NotifyCall> call) {
  GVariant* parameters = call->parameters.get();
  g_dbus_connection_call(bus, kServerName, kServerPath, kServerInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_notify_reply, call.release());
}

// State of one connection attempt. `by_address` is fixed when it starts, because the finish
// function must match the function that began it even if the address is set in between.
struct Connecting {
  GtkPlatform* platform;
  std::shared_ptr<std::atomic<bool>> alive;
  bool by_address;  // connecting to the platform's own address, not the session bus
};

// Notifications that arrived while connecting share the one connection, and go out in the order
// they came.
void on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Connecting> connecting(static_cast<Connecting*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = connecting->by_address ? g_dbus_connection_new_for_address_finish(result, &error)
                                                : g_bus_get_finish(result, &error);
  const std::string message = bus ? std::string() : std::string(error->message);
  if (error) g_error_free(error);
  // The waiting list is a member of the platform, so it is touched only while the platform is
  // known to be alive.
  if (*connecting->alive) {
    GtkPlatform* platform = connecting->platform;
    if (bus) platform->notification_bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    // Moved out before it is run: a failed send calls `done`, which may show another notification
    // and so append to the member list during the loop.
    auto waiting = std::move(platform->notification_waiting);
    platform->notification_waiting.clear();
    for (auto& send : waiting) send(bus, message);
  }
  if (bus) g_object_unref(bus);
}

}  // namespace

// Sends at once over an open connection; otherwise the call waits until on_bus_ready runs. The
// parameters are built here because `notification` is only borrowed from the caller.
void GtkPlatform::show_notification(const Notification& notification,
                                    std::function<void(Result<void>)> done) {
  auto call = std::make_unique<NotifyCall>(
      NotifyCall{this, alive_, std::unique_ptr<GVariant, VariantUnref>(notify_parameters(notification)),
                 std::move(done)});
  GDBusConnection* bus = notification_bus.get();
  if (bus && !g_dbus_connection_is_closed(bus)) return send_notify(bus, std::move(call));
  notification_bus.reset();

  // std::function needs a copyable target and NotifyCall can only be moved, hence the shared
  // pointer around the unique one.
  auto held = std::make_shared<std::unique_ptr<NotifyCall>>(std::move(call));
  // A non-empty list means an attempt is already under way. Must be read before the push below,
  // which would make it true for the first notification as well.
  const bool already_connecting = !notification_waiting.empty();
  notification_waiting.push_back([held](GDBusConnection* ready, const std::string& error) {
    if (ready)
      send_notify(ready, std::move(*held));
    else
      (*held)->finish(fail(error));
  });
  if (already_connecting) return;
  auto* connecting = new Connecting{this, alive_, notification_bus_address.has_value()};
  if (notification_bus_address) {
    // A connection made by address needs both flags: one authenticates as a client, the other does
    // the Hello handshake by which a message bus assigns a name.
    g_dbus_connection_new_for_address(
        notification_bus_address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_bus_ready, connecting);
  } else {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_ready, connecting);
  }
}

// Drops the connection in use, so the next notification connects to the new address.
void use_notification_bus(Platform& platform, const std::string& address) {
  auto& gtk = static_cast<GtkPlatform&>(platform);
  gtk.notification_bus.reset();
  gtk.notification_bus_address = address;
}

}  // namespace kv::platform::gtk
