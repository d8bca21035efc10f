#include "updater/service.h"

namespace kv::updater {

Result<void> UpdaterService::initialize(const Json& section, ServiceContext&) {
  auto settings = read_settings(section);
  if (!settings) return Error{settings.error()};
  if (auto secure = check_endpoints(*settings); !secure) return secure;
  settings_ = std::move(*settings);
  return {};
}

// This build has no updater commands: every call is answered as unknown.
bool UpdaterService::invoke(CommandRequest&, Responder) { return false; }

}  // namespace kv::updater
