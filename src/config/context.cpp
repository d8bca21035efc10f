#include "config/context.h"

namespace kv {

Result<AppContext> make_app_context() {
  AppContext context;
  context.config = make_app_config();
  auto package = make_package_metadata();
  if (!package) return fail(package.error());
  context.package = std::move(*package);
  context.assets = assets::embedded_assets();
  context.window_icon = assets::default_window_icon();
  context.permissions = bridge::make_permission_catalogue();
  // The catalogue and the rules are compiled in, so a failure here is a build fault.
  auto access = bridge::resolve_access(context.permissions, bridge::compiled_access_rules());
  if (!access) return fail("access table: " + access.error());
  context.access_table = std::move(access->allowed);
  context.denied_table = std::move(access->denied);
  return context;
}

}  // namespace kv
