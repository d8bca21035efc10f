// The shell runtime: the built application. Owns the context, the services and built-in modules,
// the worker pool and the background threads, and what the composition built around it (the
// window table, the bridge); runs the event loop through the platform seam.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/context.h"
#include "platform/platform.h"
#include "shell/background.h"
#include "shell/resources.h"
#include "shell/service.h"
#include "shell/webviews.h"
#include "shell/worker_pool.h"

namespace kv {

class WindowManager;
namespace bridge {
class Bridge;
}

// Exit code of every fatal start-up path.
inline constexpr int kStartupFailureExitCode = 101;

class Shell {
 public:
  Shell(platform::Platform& platform, AppContext context, std::vector<std::string> args);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return context_; }
  platform::Platform& platform() { return platform_; }
  WorkerPool& workers() { return *workers_; }
  // Threads for network transfers; stopped when the shell goes.
  BackgroundThreads& background() { return *background_; }
  const std::vector<std::string>& args() const { return args_; }

  const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  // The module or service registered under `name`, or null.
  CommandHandler* find_handler(std::string_view name) const;

  // Page scripts of the modules, then of the services, in registration order.
  std::vector<std::string> module_and_service_scripts() const;

  // Emits an event to every listener, through the emitter that the event module installs.
  void emit(std::string_view event, const Json& payload);
  using Emitter = std::function<void(std::string_view event, const Json& payload)>;
  void set_emitter(Emitter emitter) { emitter_ = std::move(emitter); }

  // Runs the event loop and creates the configured windows once it is ready. Returns the loop's
  // exit code, or the error of the window creation that ended the loop with exit code 101.
  Result<int> run();

  Webviews& webviews() { return *webviews_; }
  // What the composition built (window/window_manager.h, bridge/bridge.h), for the composition,
  // tests and benchmarks.
  WindowManager& windows() { return *window_manager_; }
  bridge::Bridge& bridge() const { return *bridge_; }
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
  std::unique_ptr<BackgroundThreads> background_;
  std::shared_ptr<WindowManager> window_manager_;
  Webviews* webviews_ = nullptr;  // the window manager
  std::shared_ptr<bridge::Bridge> bridge_;
  Emitter emitter_;
};

}  // namespace kv
