#include "app/context.h"

#include <stdexcept>

namespace kv {

AppContext make_app_context() {
  AppContext context;
  context.config = make_app_config();
  context.package = make_package_metadata();
  context.assets = assets::embedded_assets();
  context.window_icon = assets::default_window_icon();
  context.permissions = bridge::make_permission_catalogue();
  // The catalogue and the rules are compiled in, so a failure here is a build fault; the start-up
  // thread reports it as a failed context build.
  auto access = bridge::resolve_access(context.permissions, bridge::compiled_access_rules());
  if (!access) throw std::logic_error("access table: " + access.error());
  context.access_table = std::move(access->allowed);
  context.denied_table = std::move(access->denied);
  return context;
}

}  // namespace kv
