// The network watch (GIO's network monitor) and the user's interface languages.
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

void GtkPlatform::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  const bool was_available = self->network_available_;
  self->network_available_ = available;
  // The monitor also reports changes that leave the network reachable (a route added); only the
  // return of a lost network is news.
  if (available && !was_available && self->on_network_available_) self->on_network_available_();
}

void GtkPlatform::watch_network(std::function<void()> on_available) {
  on_network_available_ = std::move(on_available);
  if (network_handler_) return;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  network_available_ = g_network_monitor_get_network_available(monitor);
  network_handler_ = g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), this);
}

std::vector<std::string> GtkPlatform::ui_languages() {
  // LANGUAGE, LC_ALL, LC_MESSAGES and LANG in GLib's order of precedence, with their variants.
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  return names;
}

}  // namespace kv::platform::gtk
