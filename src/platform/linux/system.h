// Desktop Linux services that need no toolkit, shared by Linux backends. Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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
// Starts `program` (an absolute path) with `args`, detached: nothing waits for it.
Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kv::platform::linux_desktop
