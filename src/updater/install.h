// The installer hand-off: writes the package (or the installer inside a zip package) to a new
// private working folder, runs the cleanup hook, starts the installer and ends the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "updater/pending_update.h"

namespace kv::updater {

inline constexpr const char* kBeforeExitRecord = "running on_before_exit hook";

// What the hand-off needs of the system; the service fills it from the platform seam.
struct InstallEnvironment {
  std::filesystem::path temp_dir;
  std::optional<std::string> system_root;  // SYSTEMROOT, for msiexec
  // Starts the program with the arguments, not waiting for it.
  std::function<Result<void>(const std::filesystem::path&, const std::vector<std::string>&)> start_program;
  // Ends the process at once with the code; in production it does not return.
  std::function<void(int)> exit_process;
};

// What is started: the program and its argument list, and the working folder that holds its files.
struct InstallerLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
};

// Steps 1 to 4 of the hand-off: kind, working folder, files on disk, the program and its
// arguments. Fails with "invalid updater binary format", the extraction's text, the missing
// installer text or the operating system's text; nothing is started, and a working folder made
// before the failure is removed.
Result<InstallerLaunch> prepare_installer(const PendingUpdate& update, std::span<const std::uint8_t> package,
                                          const InstallEnvironment& environment);

// The whole hand-off: prepares as above, runs the update's cleanup hook, starts the installer and
// ends the process with exit code 0. When the installer cannot be started, its working folder is
// removed and the process ends all the same. Returns only on a failure of the preparation (or when
// the environment's exit function returns, as in tests).
Result<void> install_package(const PendingUpdate& update, std::span<const std::uint8_t> package,
                             const InstallEnvironment& environment);

// Ends the process at once with `code`: no exit handlers, no window closed, the event loop left as
// it is. Standard streams are flushed first.
[[noreturn]] void exit_process_now(int code);

}  // namespace kv::updater
