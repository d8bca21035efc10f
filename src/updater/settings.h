// The updater's settings section, read and validated once at initialisation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/command.h"

namespace kv::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsInstallerSettings {
  InstallMode installMode = InstallMode::Passive;
  std::vector<std::string> installerArgs;
};

struct UpdaterSettings {
  bool dangerousInsecureTransportProtocol = false;
  bool dangerousAcceptInvalidCerts = false;
  bool dangerousAcceptInvalidHostnames = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::optional<WindowsInstallerSettings> windows;
};

inline constexpr const char* kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads the members (camelCase or kebab-case), checks their types and the install-mode word.
Result<UpdaterSettings> read_settings(const Json& section);
// Unless insecure transport is allowed, every endpoint's scheme must be exactly "https".
Result<void> check_endpoints(const UpdaterSettings& settings);

}  // namespace kv::updater
