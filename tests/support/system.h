// The few operating-system calls the tests make, on Linux and on Windows (also under wine):
// temporary folders, environment variables, and programs of the build machine (minisign, python3,
// openssl) run as real peers. Under wine those programs are Linux programs: they get Unix paths,
// and their exit code travels through a file, since wine cannot wait for a Unix process.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/system.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kv::testing {

// True in the Windows build: for the tests whose answer is the system's own.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// What a folder made private by the program reports as its permissions: on Windows privacy comes
// from the profile's access list, and the library reports every permission bit.
#ifdef _WIN32
inline constexpr auto kPrivateFolderPerms = std::filesystem::perms::all;
#else
inline constexpr auto kPrivateFolderPerms = std::filesystem::perms::owner_all;
#endif

// A fresh, empty folder under the temporary folder, named `prefix` and six random characters.
inline std::filesystem::path make_temp_dir(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += alphabet[random() % 36];
    const auto path = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(path)) return path;
  }
}

// Sets an environment variable of this process; a null value removes it.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// True under wine: the build machine's programs are then Linux programs.
inline bool under_wine() {
#ifdef _WIN32
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
#else
  return false;
#endif
}

// `path` as a program of the build machine names it: under wine, its Unix name.
inline std::string host_path(const std::filesystem::path& path) {
#ifdef _WIN32
  if (under_wine()) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    // Through void(*)(): FARPROC is a function type of its own.
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const auto absolute = std::filesystem::absolute(path);
    if (char* unix_name = convert ? convert(absolute.c_str()) : nullptr) {
      std::string out = unix_name;
      HeapFree(GetProcessHeap(), 0, unix_name);
      return out;
    }
  }
  return path.string();
#else
  return path.string();
#endif
}

// `word` in single quotes for /bin/sh.
inline std::string sh_quote(std::string_view word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

#ifdef _WIN32
// Starts /bin/sh -c `script` of the build machine (under wine) without waiting for it.
inline bool start_host_shell(const std::string& script) {
  // Wine hands the program its Windows search path, in which no Linux program is found.
  const std::string line =
      "/bin/sh -c " + platform::windows_desktop::quote_argument(
                          "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin; " + script);
  std::wstring wide = platform::windows_desktop::to_wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
#endif

// Runs a /bin/sh command line of the build machine in `cwd`, output discarded, and returns its
// exit code (-1 when it could not be started or did not end in time).
inline int run_host_shell(const std::string& command_line, const std::filesystem::path& cwd = {}) {
  std::string command;
  if (!cwd.empty()) command = "cd " + sh_quote(host_path(cwd)) + " && ";
  command += "{ " + command_line + "; } </dev/null >/dev/null 2>&1";
#ifdef _WIN32
  const auto status = make_temp_dir("kv-status-");
  const std::string file = host_path(status / "code");
  if (!start_host_shell(command + "; echo $? >" + sh_quote(file + ".new") + " && mv " +
                        sh_quote(file + ".new") + " " + sh_quote(file)))
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int code = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::ifstream in(status / "code"); in >> code) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ignored;
  std::filesystem::remove_all(status, ignored);
  return code;
#else
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// The same for one program (`argv[0]` a name on the build machine's search path) and its words.
inline int run_host_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {}) {
  std::string command;
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + sh_quote(word);
  return run_host_shell(command, cwd);
}

}  // namespace kv::testing
