// Desktop Linux services that need no toolkit, shared by Linux backends. Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace kv::platform::linux_desktop {

// XDG base and user directories, read from the environment on each call.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);
std::filesystem::path temp_dir();
// Fills `out` from getrandom(2); false when the kernel cannot.
bool random_bytes(std::span<std::uint8_t> out);
// The desktop's default handler for `url` (GIO).
Result<void> open_url(const std::string& url);
// Starts `program` (an absolute path) with `args`, detached: nothing waits for it. A relative path
// is refused: the working folder is no place to look for a program.
Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

inline constexpr std::string_view kNoPackageServiceMessage = "no package service to install the update";

// Installs the package file through PackageKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS when
// set): a new transaction, the hint that the user may be asked to authorise, InstallFiles with
// the file, then the transaction's Finished. Blocks the calling thread, which must not be the UI
// thread, until then or until `stop` is asked to stop. Fails with PackageKit's text (its error
// details, or the D-Bus error's message), or kNoPackageServiceMessage when no bus or no PackageKit
// is there.
Result<void> install_package_file(const std::filesystem::path& package, std::stop_token stop);

}  // namespace kv::platform::linux_desktop
