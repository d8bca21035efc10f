// The shell runtime: the built application. Owns the context, the services and built-in modules,
// the worker pool and the windows, and runs the event loop through the platform seam.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "common/result.h"
#include "platform/platform.h"
#include "shell/resources.h"
#include "shell/service.h"
#include "shell/worker_pool.h"

namespace kv {

class WindowManager;

// Exit code of every fatal start-up path.
inline constexpr int kStartupFailureExitCode = 101;
inline constexpr const char* kBuildFailurePrefix = "error running Kestravo desktop app: ";

class Shell {
 public:
  Shell(platform::Platform& platform, AppContext context, std::vector<std::string> args);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return context_; }
  platform::Platform& platform() { return platform_; }
  WorkerPool& workers() { return *workers_; }
  const std::vector<std::string>& args() const { return args_; }

  const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  // The module or service registered under `name`, or null.
  CommandHandler* find_handler(std::string_view name) const;

  // Page scripts of the modules, then of the services, in registration order.
  std::vector<std::string> module_and_service_scripts() const;

  // Emits an event to every listener (none until the event system lands).
  void emit(std::string_view event, const Json& payload);

  // Runs the event loop; creates the configured windows once it is ready. Returns the exit code.
  int run();

  WindowManager& windows() { return *windows_; }
  ResourceTables& resources() { return *resources_; }

 private:
  friend class Builder;

  platform::Platform& platform_;
  AppContext context_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<std::unique_ptr<Service>> services_;
  std::unique_ptr<ResourceTables> resources_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WindowManager> windows_;
};

// Built-in modules in registration order: path, event, window, webview, app, resources, image, menu,
// then the bridge's channel module. Modules that this build does not have yet are left out.
std::vector<std::unique_ptr<Module>> make_builtin_modules(Shell& shell);

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service);
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }

  // Registers the built-in modules and initialises every service in registration order with its
  // settings section; the first failing initialisation fails the build.
  Result<std::unique_ptr<Shell>> build(platform::Platform& platform, AppContext context,
                                       std::vector<std::string> args);

 private:
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace kv
