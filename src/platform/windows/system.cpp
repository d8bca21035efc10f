// Windows services that need no window (see system.h).
#include "platform/windows/system.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <string_view>

namespace kv::platform::windows_desktop {
namespace {

// The system's message for `code`, in UTF-8, without the trailing line break.
std::string system_message(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // buffer, so it goes back through LocalFree. FORMAT_MESSAGE_IGNORE_INSERTS leaves marks such as
  // %1 alone, as no arguments are passed. A code without a message falls back to its number.
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return to_utf8(text);
}

std::optional<std::filesystem::path> shell_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path) folder = std::filesystem::path(path);
  // The path is to be freed whether or not the call succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

// The first call counts, the second converts. With an explicit length the count has no terminator,
// and a NUL inside the text is carried over. Empty text returns early because the system call
// rejects a length of 0.
std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Measures, then converts, like to_wide; one UTF-16 unit may take up to three bytes, so
// text.size() would not do as the size.
std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::LocalData:
    case KnownFolder::Cache:
      return shell_folder(FOLDERID_LocalAppData);
    case KnownFolder::Config:
      return shell_folder(FOLDERID_RoamingAppData);
    case KnownFolder::Home:
      return shell_folder(FOLDERID_Profile);
    case KnownFolder::Downloads:
      return shell_folder(FOLDERID_Downloads);
    case KnownFolder::Desktop:
      return shell_folder(FOLDERID_Desktop);
    case KnownFolder::Documents:
      return shell_folder(FOLDERID_Documents);
    case KnownFolder::Pictures:
      return shell_folder(FOLDERID_Pictures);
    case KnownFolder::Music:
      return shell_folder(FOLDERID_Music);
    case KnownFolder::Videos:
      return shell_folder(FOLDERID_Videos);
    case KnownFolder::Public:
      return shell_folder(FOLDERID_Public);
    case KnownFolder::Templates:
      return shell_folder(FOLDERID_Templates);
    case KnownFolder::Executable:
    case KnownFolder::Runtime:
      return std::nullopt;
    case KnownFolder::ProgramDirectory: {
      auto program = executable_path();
      if (!program) return std::nullopt;
      return program->parent_path();
    }
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  std::wstring path(buffer, length > MAX_PATH + 1 ? 0 : length);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return std::filesystem::path(path);
}

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a 32-bit length, so a larger span is filled in pieces of at most 2^30
    // bytes: 2.5 GiB takes three rounds. After a failure the part already filled stays as it is.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += chunk;
  }
  return true;
}

unsigned os_major_version() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto* get_version =
      ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || get_version(&info) != 0) return 0;
  return info.dwMajorVersion;
}

Result<std::filesystem::path> executable_path() {
  // The path may be longer than MAX_PATH: grow the buffer until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the return value equals the buffer's size, so a smaller
    // length proves the whole path is there. The buffer grows 260, 520, 1040 and so on to 33280
    // before the loop gives up.
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(system_message(GetLastError()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return fail("the executable's path is too long");
    buffer.resize(buffer.size() * 2);
  }
}

Result<void> open_url(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32.
  if (result <= 32) return fail(system_message(GetLastError()));
  return {};
}

Result<void> shell_execute(const std::string& program, const std::string& parameters) {
  const std::wstring file = to_wide(program);
  const std::wstring words = to_wide(parameters);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), words.c_str(), nullptr, SW_SHOW));
  if (result <= 32) return fail(system_message(GetLastError()));
  return {};
}

std::vector<std::string> command_line_arguments() {
  std::vector<std::string> out;
  int count = 0;
  // The pointers and strings form one block, so a single LocalFree releases them after the copies
  // are made. A failed split gives an empty list.
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!split) return out;
  for (int i = 0; i < count; ++i) out.push_back(to_utf8(split[i]));
  LocalFree(split);
  return out;
}

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string out = "\"";
  // Counts backslashes held back until the next character shows how to write them. Before a double
  // quote n become 2n + 1, the last one escaping the quote: one becomes three. Before another
  // character they stay as they are.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string command_line = quote_argument(to_utf8(program.wstring()));
  for (const auto& argument : args) command_line += " " + quote_argument(argument);
  // CreateProcessW may write to the command line it is given, so it gets a buffer that can be
  // changed.
  std::wstring command = to_wide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
    return fail(system_message(GetLastError()));
  // Closing the handles does not end the program; it gives up this process's hold on it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace kv::platform::windows_desktop
