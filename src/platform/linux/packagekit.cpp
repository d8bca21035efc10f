// Installing a package file through PackageKit, the desktop's package service, over the system bus
// (GDBus only, no GTK). The call runs on a thread of its own with a main context of its own, so the
// transaction's signals never wait for the UI thread.
#include <gio/gio.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/system.h"

namespace kv::platform::linux_desktop {

namespace {

constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kManagerPath = "/org/freedesktop/PackageKit";
constexpr const char* kManagerInterface = "org.freedesktop.PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";
// PackageKit's exit value of a transaction that did what was asked.
constexpr guint32 kExitSuccess = 1;
// No transaction flags: a local package file is not from a trusted repository, so the install is
// authorised as one of an untrusted package (our own signature check has already vouched for it).
constexpr guint64 kNoFlags = 0;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// The error's text and clears it.
std::string take_message(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A D-Bus error that says nobody serves PackageKit's name on the bus.
bool service_missing(const GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
    return true;
  return false;
}

// The service's own text of a failed call: the message without GDBus's prefix of the error name.
std::string remote_text(GError*& error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return take_message(error);
}

// PackageKit's words for the exit values of a transaction.
std::string exit_word(guint32 exit) {
  static constexpr std::array<const char*, 12> kWords = {"unknown",          "success",
                                                         "failed",           "cancelled",
                                                         "key-required",     "eula-required",
                                                         "killed",           "media-change-required",
                                                         "need-untrusted",   "cancelled-priority",
                                                         "skip-transaction", "repair-required"};
  return exit < kWords.size() ? kWords[exit] : "unknown";
}

// What the transaction reported, written by the signal handlers on this thread's context.
struct Outcome {
  std::optional<std::string> error_details;
  std::optional<guint32> exit;
  bool service_gone = false;
};

void on_transaction_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                           GVariant* parameters, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  if (g_strcmp0(signal, "ErrorCode") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 code = 0;
    const gchar* details = nullptr;
    g_variant_get(parameters, "(u&s)", &code, &details);
    if (!outcome->error_details) outcome->error_details = details;
  } else if (g_strcmp0(signal, "Finished") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 exit = 0, runtime = 0;
    g_variant_get(parameters, "(uu)", &exit, &runtime);
    outcome->exit = exit;
  }
}

// The service's unique name lost its owner: no Finished will ever come.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (new_owner[0] == '\0') static_cast<Outcome*>(data)->service_gone = true;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  static_cast<Outcome*>(data)->service_gone = true;
}

// Calls a method of the service; the reply, and the unique name of the peer that sent it.
Result<std::pair<OwnedVariant, std::string>> call(GDBusConnection* bus, const char* path,
                                                  const char* interface, const char* method,
                                                  GVariant* arguments, GCancellable* cancellable) {
  GDBusMessage* request = g_dbus_message_new_method_call(kService, path, interface, method);
  if (arguments) g_dbus_message_set_body(request, arguments);
  // The user may be asked to authorise the call itself.
  g_dbus_message_set_flags(request, G_DBUS_MESSAGE_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION);
  GError* error = nullptr;
  Owned<GDBusMessage> owned_request(request);
  Owned<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus, request, G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT, nullptr, cancellable, &error));
  if (reply && g_dbus_message_to_gerror(reply.get(), &error)) reply.reset();
  if (!reply) {
    if (service_missing(error)) {
      g_clear_error(&error);
      return fail(std::string(kNoPackageServiceMessage));
    }
    return fail(remote_text(error));
  }
  GVariant* body = g_dbus_message_get_body(reply.get());
  const char* sender = g_dbus_message_get_sender(reply.get());
  return std::pair(OwnedVariant(body ? g_variant_ref(body) : nullptr), std::string(sender ? sender : ""));
}

// A connection of its own to the system bus, whose signals are dispatched on the calling thread's
// default context.
Result<Owned<GDBusConnection>> connect_system_bus(GCancellable* cancellable) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
  if (!address) {
    g_clear_error(&error);
    return fail(std::string(kNoPackageServiceMessage));
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  g_free(address);
  if (!bus) {
    g_clear_error(&error);
    return fail(std::string(kNoPackageServiceMessage));
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Owned<GDBusConnection>(bus);
}

Result<void> install_on_this_context(GMainContext* context, const std::filesystem::path& package,
                                     GCancellable* cancellable, const std::stop_token& stop) {
  auto bus = connect_system_bus(cancellable);
  if (!bus) return fail(bus.error());
  GDBusConnection* connection = bus->get();

  auto created = call(connection, kManagerPath, kManagerInterface, "CreateTransaction", nullptr, cancellable);
  if (!created) return fail(created.error());
  if (!created->first || !g_variant_is_of_type(created->first.get(), G_VARIANT_TYPE("(o)")))
    return fail("the package service answered CreateTransaction with something else than a transaction");
  const gchar* path_text = nullptr;
  g_variant_get(created->first.get(), "(&o)", &path_text);
  const std::string transaction = path_text;
  // Signals are taken from the peer that made the transaction and no other.
  const std::string& service = created->second;

  Outcome outcome;
  const guint signals = g_dbus_connection_signal_subscribe(
      connection, service.c_str(), kTransactionInterface, nullptr, transaction.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_transaction_signal, &outcome, nullptr);
  const guint owner = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      service.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &outcome, nullptr);
  const gulong closed = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), &outcome);
  struct Unsubscribe {
    GDBusConnection* connection;
    guint signals, owner;
    gulong closed;
    ~Unsubscribe() {
      g_dbus_connection_signal_unsubscribe(connection, signals);
      g_dbus_connection_signal_unsubscribe(connection, owner);
      g_signal_handler_disconnect(connection, closed);
    }
  } unsubscribe{connection, signals, owner, closed};

  const gchar* hints[] = {"interactive=true", nullptr};
  auto hinted = call(connection, transaction.c_str(), kTransactionInterface, "SetHints",
                     g_variant_new("(^as)", hints), cancellable);
  if (!hinted) return fail(hinted.error());

  const std::string file = package.string();
  const gchar* files[] = {file.c_str(), nullptr};
  auto asked = call(connection, transaction.c_str(), kTransactionInterface, "InstallFiles",
                    g_variant_new("(t^as)", kNoFlags, files), cancellable);
  if (!asked) return fail(asked.error());

  while (!outcome.exit && !outcome.service_gone && !stop.stop_requested())
    g_main_context_iteration(context, TRUE);
  if (!outcome.exit && stop.stop_requested()) return fail("the install was stopped: the program is ending");
  if (!outcome.exit) return fail("the package service ended before it finished the install");
  if (*outcome.exit == kExitSuccess) return {};
  if (outcome.error_details) return fail(*outcome.error_details);
  return fail("the package service did not install the update (" + exit_word(*outcome.exit) + ")");
}

}  // namespace

Result<void> install_package_file(const std::filesystem::path& package, std::stop_token stop) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Owned<GCancellable> cancellable(g_cancellable_new());
  Result<void> result;
  {
    // A stop wakes the wait below and abandons a call in flight.
    std::stop_callback on_stop(stop, [&] {
      g_cancellable_cancel(cancellable.get());
      g_main_context_wakeup(context);
    });
    result = install_on_this_context(context, package, cancellable.get(), stop);
  }
  // What the connection still has queued for this context is dropped with it.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

}  // namespace kv::platform::linux_desktop
