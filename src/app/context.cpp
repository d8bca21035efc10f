#include "app/context.h"

namespace kv {

AppContext make_app_context() {
  AppContext context;
  context.config = make_app_config();
  context.package = make_package_metadata();
  return context;
}

}  // namespace kv
