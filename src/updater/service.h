// The "updater" service: update check, download, verification and installer hand-off.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>

#include "formats/semver.h"
#include "net/http.h"
#include "shell/service.h"
#include "updater/pending_update.h"
#include "updater/settings.h"

namespace kv::updater {

class UpdaterService : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  Result<void> initialize(const Json& settings, ServiceContext& context) override;
  bool invoke(CommandRequest& request, Responder respond) override;

  const UpdaterSettings& settings() const { return settings_; }

  // Makes the service's HTTP clients trust only these roots: for tests against a loopback server
  // with a certificate of their own. Neither the settings nor a page can reach it.
  void trust_only_for_tests(std::filesystem::path ca_file) { ca_file_ = std::move(ca_file); }
  // Shorter connect time-out and low-speed limit, for tests of stalled servers.
  void limits_for_tests(net::TransferLimits limits) { limits_ = limits; }

 private:
  // Each runs on a background thread of its own: they wait on the network or the package service.
  void check(CommandRequest& request, const Responder& respond, std::stop_token stop);
  void download(CommandRequest& request, const Responder& respond, bool then_install, std::stop_token stop);
  void install(CommandRequest& request, const Responder& respond, std::stop_token stop);
  // Installs the package in the file and ends the process; answers only a failure.
  void hand_off(CommandRequest& request, const Responder& respond, const PendingUpdate& update,
                const std::filesystem::path& package, std::stop_token stop);

  UpdaterSettings settings_;
  formats::SemVer current_version_;
  std::string product_name_;
  std::optional<std::string> bundle_type_;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> ca_file_;
  net::TransferLimits limits_;
};

}  // namespace kv::updater
