// The composition routine: registers the services, builds the context and the shell, runs the loop.
// The one place that reports a start-up failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/builder.h"
#include "config/context.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace kv {

// The first words of the start-up failure lines: a failed build, and a failed window set-up.
inline constexpr std::string_view kBuildFailurePrefix = "error running Kestravo desktop app: ";
inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app: ";

// The three services in their fixed order: deep-link, notification, updater.
Builder default_builder();

// Runs `make_context` on a dedicated thread with an 8 MiB stack and waits for it. The error is the
// whole failure line: the thread could not be made, the construction panicked, or it failed.
Result<AppContext> build_context_on_startup_thread(const std::function<Result<AppContext>()>& make_context);

// Prints `line` on standard error; returns the start-up failure exit code.
int startup_failure(std::string_view line);

// Start-up path and event loop; returns the process exit code (0 after the last window, 101 after
// a start-up failure). `on_built` sees the shell before its loop starts; `adjust_builder` sees the
// builder after the three services are registered (tests use both).
int run(platform::Platform& platform, std::vector<std::string> args,
        const std::function<Result<AppContext>()>& make_context = make_app_context,
        const std::function<void(Shell&)>& on_built = {},
        const std::function<void(Builder&)>& adjust_builder = {});

}  // namespace kv
