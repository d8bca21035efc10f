// The composition routine: registers the services, builds the context and the shell, runs the loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/context.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace kv {


// The three services in their fixed order: deep-link, notification, updater.
Builder default_builder();

// Runs `make_context` on a dedicated thread with an 8 MiB stack and waits for it.
Result<AppContext> build_context_on_startup_thread(const std::function<AppContext()>& make_context);

// Start-up path and event loop; returns the process exit code (0 after the last window, 101 after
// a start-up failure). `on_built` sees the shell before its loop starts; `adjust_builder` sees the
// builder after the three services are registered (tests use both).
int run(platform::Platform& platform, std::vector<std::string> args,
        const std::function<AppContext()>& make_context = make_app_context,
        const std::function<void(Shell&)>& on_built = {},
        const std::function<void(Builder&)>& adjust_builder = {});

}  // namespace kv
