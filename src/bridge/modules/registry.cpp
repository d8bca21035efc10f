#include <cstdlib>
#include <iostream>

#include "bridge/modules/modules.h"
#include "shell/shell.h"

namespace kv {

// Built-in modules join here, in registration order, as they are built: path, event, window,
// webview, app, resources, image, menu, then the bridge's channel module.
std::vector<std::unique_ptr<Module>> make_builtin_modules(Shell& shell) {
  std::vector<std::unique_ptr<Module>> modules;
  modules.push_back(bridge::make_app_module(shell));
  modules.push_back(bridge::make_resources_module(shell));
  auto channel = bridge::make_channel_module(shell);
  if (!channel) {
    // Without an invoke key no page could call anything; this is a start-up failure.
    std::cerr << kBuildFailurePrefix << channel.error() << "\n";
    std::exit(kStartupFailureExitCode);
  }
  modules.push_back(std::move(*channel));
  return modules;
}

}  // namespace kv
