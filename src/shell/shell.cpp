#include "shell/shell.h"

#include <iostream>

#include "window/window_manager.h"

namespace kv {

Shell::Shell(platform::Platform& platform, AppContext context, std::vector<std::string> args)
    : platform_(platform),
      context_(std::move(context)),
      args_(std::move(args)),
      resources_(std::make_unique<ResourceTables>(
          [&platform](std::span<std::uint8_t> out) { return platform.random_bytes(out); })),
      workers_(std::make_unique<WorkerPool>()) {
  windows_ = std::make_unique<WindowManager>(*this);
}

// Windows go first; the workers then finish their queued commands while the modules and services
// that handle them still exist, so no command outlives its handler.
Shell::~Shell() {
  windows_.reset();
  workers_.reset();
  services_.clear();
  modules_.clear();
}

CommandHandler* Shell::find_handler(std::string_view name) const {
  for (const auto& m : modules_)
    if (m->name() == name) return m.get();
  for (const auto& s : services_)
    if (s->name() == name) return s.get();
  return nullptr;
}

std::vector<std::string> Shell::module_and_service_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& m : modules_)
    if (auto s = m->page_script()) scripts.push_back(std::move(*s));
  for (const auto& s : services_)
    if (auto script = s->page_script()) scripts.push_back(std::move(*script));
  return scripts;
}

void Shell::emit(std::string_view, const Json&) {}

int Shell::run() {
  return platform_.run([this] {
    if (auto created = windows_->create_configured(); !created) {
      std::cerr << "Failed to setup app: " << created.error() << "\n";
      platform_.quit(kStartupFailureExitCode);
    }
  });
}

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Result<std::unique_ptr<Shell>> Builder::build(platform::Platform& platform, AppContext context,
                                              std::vector<std::string> args) {
  auto shell = std::make_unique<Shell>(platform, std::move(context), std::move(args));
  shell->modules_ = make_builtin_modules(*shell);
  shell->services_ = std::move(services_);
  Shell* raw = shell.get();
  ServiceContext service_context{raw->context(), raw->args(),
                                 [raw](std::string_view event, const Json& payload) {
                                   raw->emit(event, payload);
                                 }};
  for (const auto& service : shell->services_) {
    const auto& plugins = shell->context().config.plugins;
    auto section = plugins.find(std::string(service->name()));
    const Json settings = section == plugins.end() ? Json(nullptr) : section->second;
    if (auto initialized = service->initialize(settings, service_context); !initialized)
      return fail("failed to initialise service `" + std::string(service->name()) + "`: " +
                  initialized.error());
  }
  return shell;
}

}  // namespace kv
