// Factories of the built-in command modules that live in the bridge.
#pragma once

#include <memory>

#include "shell/service.h"

namespace kv {
class Shell;
}

namespace kv::bridge {

// "event": listen, unlisten, emit, emit_to. Owns the shell's events and installs them: the shell's
// emitter, window events for pages, the close hold and the end of a page's listeners.
std::unique_ptr<Module> make_event_module(Shell& shell);

class Events;
// The shell's events (held by its event module), or null when the shell has none.
Events* find_events(const Shell& shell);

// "app": version, name, identifier, bundle_type and the platform version.
std::unique_ptr<Module> make_app_module(Shell& shell);

// The bridge's own module: owns the bridge (invoke key, transports, data queue), installs it on the
// window manager and answers the channel-fetch command. Fails when no invoke key can be drawn.
Result<std::unique_ptr<Module>> make_channel_module(Shell& shell);

class Bridge;
// The shell's bridge (held by its channel module), or null when the shell has none.
Bridge* find_bridge(const Shell& shell);

}  // namespace kv::bridge
