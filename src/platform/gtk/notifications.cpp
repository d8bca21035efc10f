// Desktop notifications over the session bus (org.freedesktop.Notifications).
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

namespace {

struct NotifyCall {
  std::function<void(Result<void>)> done;
  std::shared_ptr<std::atomic<bool>> alive;  // the platform's: false once its loop has ended
};

std::string take_error(GError* error, const char* fallback) {
  std::string message = error ? error->message : fallback;
  if (error) g_error_free(error);
  return message;
}

// The server's answer (the notification's id) or the bus error, on the UI thread.
void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (!*call->alive) {
    if (error) g_error_free(error);
    return;
  }
  if (!reply) {
    call->done(fail(take_error(error, "the notification server did not answer")));
    return;
  }
  call->done({});
}

}  // namespace

void GtkPlatform::show_notification(const Notification& notification, std::function<void(Result<void>)> done) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // Answered as a task, as a bus reply would be, never from inside this call.
    post([done = std::move(done), message = take_error(error, "no session bus")] { done(fail(message)); });
    return;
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
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply,
                         new NotifyCall{std::move(done), alive_});
  g_object_unref(bus);
}

}  // namespace kv::platform::gtk
