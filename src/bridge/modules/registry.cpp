/*
 * Builds the built-in command modules in a fixed order and hands their ownership to the caller;
 * the event module takes both shell and bridge, the channel module the bridge alone, and the
 * others just the shell.
 */
#include "bridge/modules/modules.h"
#include "shell/shell.h"

namespace kv {

Result<std::vector<std::unique_ptr<Module>>> make_builtin_modules(Shell& shell, bridge::Bridge& bridge) {
  std::vector<std::unique_ptr<Module>> modules;
  modules.push_back(bridge::make_path_module(shell));
  modules.push_back(bridge::make_event_module(shell, bridge));
  modules.push_back(bridge::make_window_module(shell));
  modules.push_back(bridge::make_webview_module(shell));
  modules.push_back(bridge::make_app_module(shell));
  modules.push_back(bridge::make_resources_module(shell));
  modules.push_back(bridge::make_image_module(shell));
  modules.push_back(bridge::make_menu_module(shell));
  modules.push_back(bridge::make_channel_module(bridge));
  return modules;
}

}  // namespace kv
