// Windows services that need no window: known folders, the system's random source, the running
// executable, opening links and starting programs. Safe on any thread. UTF-8 in and out; wide
// strings only at the Win32 calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace kv::platform::windows_desktop {

// Known folders through SHGetKnownFolderPath: Config is the roaming application-data folder,
// LocalData and Cache the local one, Home the profile; Executable and Runtime do not exist here.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);
// GetTempPathW, without its trailing separator.
std::filesystem::path temp_dir();
// Fills `out` from BCryptGenRandom; false when the system cannot.
bool random_bytes(std::span<std::uint8_t> out);
// The system's major version as the kernel reports it (RtlGetVersion, which no compatibility
// manifest changes): 10 on Windows 10 and 11, 6 on Windows 7 to 8.1; 0 when it cannot be read.
unsigned os_major_version();
// The running executable (GetModuleFileNameW, any length).
Result<std::filesystem::path> executable_path();
// The shell's handler for `url` (ShellExecuteW "open").
Result<void> open_url(const std::string& url);
// Starts `program` (an absolute path) with `args`, detached: nothing waits for it. The command
// line is quoted so that the program's own split (CommandLineToArgvW) gives `args` back.
Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// ShellExecuteW "open" of `program` with `parameters` exactly as given (no owner window, no working
// folder, SW_SHOW); a bare program name is looked up on the search path. Fails when the shell says
// it could not start the program.
Result<void> shell_execute(const std::string& program, const std::string& parameters);
// The process's arguments as the system splits its real command line (GetCommandLineW and
// CommandLineToArgvW), the program first; the C runtime's argv is a code-page copy.
std::vector<std::string> command_line_arguments();

// UTF-8 to the wide text of the Win32 calls, and back (ill-formed input becomes U+FFFD).
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// One argument quoted for a Windows command line: enclosed in double quotes when empty or holding
// a blank, tab, line break or double quote; inner double quotes and the backslashes before them
// escaped, trailing backslashes doubled.
std::string quote_argument(std::string_view argument);

}  // namespace kv::platform::windows_desktop
