#include "app/context.h"

namespace kv {

AppContext make_app_context() {
  AppContext context;
  context.config = make_app_config();
  context.package = make_package_metadata();
  context.assets = assets::embedded_assets();
  context.window_icon = assets::default_window_icon();
  return context;
}

}  // namespace kv
