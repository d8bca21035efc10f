#include "updater/service.h"

namespace kv::updater {

Result<void> UpdaterService::initialize(const Json& section, ServiceContext&) {
  auto settings = read_settings(section);
  if (!settings) return Error{settings.error()};
  if (auto secure = check_endpoints(*settings); !secure) return secure;
  settings_ = std::move(*settings);
  return {};
}

// The check, download and install commands arrive with the updater itself.
bool UpdaterService::invoke(CommandRequest&, Responder) { return false; }

}  // namespace kv::updater
