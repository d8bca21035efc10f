#include "shell/shell.h"

#include <optional>

#include "common/log.h"

namespace kv {

Shell::Shell(platform::Platform& platform, AppContext context, std::vector<std::string> args)
    : platform_(platform),
      context_(std::move(context)),
      args_(std::move(args)),
      resources_(std::make_unique<ResourceTables>(
          [&platform](std::span<std::uint8_t> out) { return platform.random_bytes(out); })),
      workers_(std::make_unique<WorkerPool>()),
      background_(std::make_unique<BackgroundThreads>()) {}

// Windows go first; transfers are asked to stop, and the workers and background threads then
// finish while the modules, services and the bridge that handle them still exist, so no command
// outlives its handler. A command still queued may start a transfer; it starts stopped.
Shell::~Shell() {
  webviews_ = nullptr;
  window_manager_.reset();
  background_->stop();
  workers_.reset();
  background_.reset();
  // What the page still holds may end page channels, which the bridge delivers.
  resources_->clear_all();
  services_.clear();
  modules_.clear();
  bridge_.reset();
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

void Shell::emit(std::string_view event, const Json& payload) {
  if (emitter_) emitter_(event, payload);
}

Result<int> Shell::run() {
  std::optional<std::string> failure;
  const int code = platform_.run([this, &failure] {
    log::startup_step("event loop running");
    if (!webviews_) return;
    if (auto created = webviews_->create_configured(); !created) {
      failure = created.error();
      platform_.quit(kStartupFailureExitCode);
    }
  });
  if (failure) return fail(*failure);
  return code;
}

}  // namespace kv
