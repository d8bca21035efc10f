// The installer hand-off. On Windows: writes the package (or the installer inside a zip package) to
// a new private working folder, runs the cleanup hook, starts the installer and ends the process.
// On Linux: installs a Debian package through the desktop's package service, or puts a new
// AppImage in place of the running one, then starts the program again and ends the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "updater/install_rules.h"
#include "updater/pending_update.h"

namespace kv::updater {

inline constexpr const char* kBeforeExitRecord = "running on_before_exit hook";
inline constexpr std::string_view kNotAnAppImageMessage =
    "the update is an AppImage, but this program was not started as an AppImage (APPIMAGE names no file)";

// What the hand-off needs of the system; the service fills it from the platform seam.
struct InstallEnvironment {
  InstallSystem system = kThisSystem;
  std::filesystem::path temp_dir;
  std::optional<std::string> system_root;  // Windows: SYSTEMROOT, for msiexec
  // Linux: the running AppImage (APPIMAGE), when the program was started as one.
  std::optional<std::filesystem::path> appimage;
  // Linux: the running program, started again once its package is installed.
  std::filesystem::path executable;
  // Linux: starts the program with the arguments (an argv), not waiting for it.
  std::function<Result<void>(const std::filesystem::path&, const std::vector<std::string>&)> start_program;
  // Windows: hands the program and its parameter string, exactly as given, to the shell; a bare
  // program name is looked up on the search path.
  std::function<Result<void>(const std::string&, const std::string&)> start_installer;
  // Linux: hands a Debian package to the desktop's package service and waits until it is
  // installed; fails with the service's text.
  std::function<Result<void>(const std::filesystem::path&)> install_system_package;
  // Ends the process at once with the code; in production it does not return.
  std::function<void(int)> exit_process;
};

// What is started: the program and its argument list, and the working folder that holds its files.
struct InstallerLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
};

// Steps 1 to 4 of the Windows hand-off: kind, working folder, files on disk, the program and its
// arguments, for the package in the file `package`. Fails with "invalid updater binary format",
// the extraction's text, the missing installer text or the operating system's text; nothing is
// started, and a working folder made before the failure is removed.
Result<InstallerLaunch> prepare_installer(const PendingUpdate& update, const std::filesystem::path& package,
                                          const InstallEnvironment& environment);

// The whole hand-off for the environment's system, for the package in the file `package`.
// Windows: prepares as above, runs the update's cleanup hook, starts the installer with its
// arguments joined by single blanks as the parameter string (the arguments carry their own
// quoting) and ends the process with exit code 0; when the installer cannot be started, its
// working folder is removed and the process ends all the same.
// Linux: a Windows installer (also inside a zip) is refused before anything is started; a Debian
// package goes to the package service, an AppImage replaces the running one (see replace_file);
// once that has succeeded, the working folder is removed, the cleanup hook runs, the program (the
// new AppImage) is started with the program's own arguments, one argument each, and the process
// ends with exit code 0. A failure before that point leaves the program running, its handles in
// place and no working folder behind.
// Returns only on a failure (or when the environment's exit function returns, as in tests).
Result<void> install_package(const PendingUpdate& update, const std::filesystem::path& package,
                             const InstallEnvironment& environment);

#ifdef _WIN32
// The Windows hand-off's system: the temporary folder from GetTempPathW, SYSTEMROOT for
// msiexec, ShellExecuteW "open" to start the installer, exit_process_now.
InstallEnvironment windows_install_environment();
#endif

// Ends the process at once with `code`: no exit handlers, no window closed, the event loop left as
// it is. Standard streams are flushed and downloaded package files removed first.
[[noreturn]] void exit_process_now(int code);

}  // namespace kv::updater
