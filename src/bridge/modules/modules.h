// Factories of the built-in command modules that live in the bridge.
#pragma once

#include <memory>

#include "shell/service.h"

namespace kv {
class Shell;
}

namespace kv::bridge {

// "app": version, name, identifier, bundle_type and the platform version.
std::unique_ptr<Module> make_app_module(Shell& shell);

// "resources": `close` of an id in the calling webview's, its window's or the application's table.
std::unique_ptr<Module> make_resources_module(Shell& shell);

// The bridge's own module: owns the bridge (invoke key, transports, data queue), installs it on the
// window manager and answers the channel-fetch command. Fails when no invoke key can be drawn.
Result<std::unique_ptr<Module>> make_channel_module(Shell& shell);

class Bridge;
// The shell's bridge (held by its channel module), or null when the shell has none.
Bridge* find_bridge(const Shell& shell);

}  // namespace kv::bridge
