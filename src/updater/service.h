// The "updater" service: update check, download, verification and installer hand-off.
#pragma once

#include "shell/service.h"
#include "updater/settings.h"

namespace kv::updater {

class UpdaterService : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const Json& settings, ServiceContext& context) override;
  bool invoke(CommandRequest& request, Responder respond) override;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace kv::updater
