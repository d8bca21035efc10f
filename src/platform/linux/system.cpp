// Desktop Linux services that need no toolkit: XDG folders, the kernel's random source, opening
// links and starting programs (GLib and GIO only, no GTK), for any Linux backend to reuse.
#include "platform/linux/system.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace kv::platform::linux_desktop {

std::filesystem::path temp_dir() {
  return g_get_tmp_dir();
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  // XDG base directories are read from the environment on each call (GLib caches its copies).
  auto xdg = [](const char* variable, const char* fallback) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return std::filesystem::path(value);
    const char* home = g_get_home_dir();
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / fallback;
  };
  auto special = [](GUserDirectory d) -> std::optional<std::filesystem::path> {
    const char* dir = g_get_user_special_dir(d);
    if (!dir) return std::nullopt;
    return std::filesystem::path(dir);
  };
  switch (folder) {
    case KnownFolder::LocalData:
      return xdg("XDG_DATA_HOME", ".local/share");
    case KnownFolder::Cache:
      return xdg("XDG_CACHE_HOME", ".cache");
    case KnownFolder::Config:
      return xdg("XDG_CONFIG_HOME", ".config");
    case KnownFolder::Executable:
      return xdg("XDG_BIN_HOME", ".local/bin");
    case KnownFolder::Home:
      return std::filesystem::path(g_get_home_dir());
    case KnownFolder::Runtime: {
      const char* value = std::getenv("XDG_RUNTIME_DIR");
      if (value && value[0] == '/') return std::filesystem::path(value);
      return std::nullopt;
    }
    case KnownFolder::Downloads: {
      if (auto d = special(G_USER_DIRECTORY_DOWNLOAD)) return d;
      return std::filesystem::path(g_get_home_dir()) / "Downloads";
    }
    case KnownFolder::Desktop:
      return special(G_USER_DIRECTORY_DESKTOP);
    case KnownFolder::Documents:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::Pictures:
      return special(G_USER_DIRECTORY_PICTURES);
    case KnownFolder::Music:
      return special(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::Videos:
      return special(G_USER_DIRECTORY_VIDEOS);
    case KnownFolder::Public:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case KnownFolder::Templates:
      return special(G_USER_DIRECTORY_TEMPLATES);
    case KnownFolder::ProgramDirectory: {
      std::error_code error;
      auto program = std::filesystem::read_symlink("/proc/self/exe", error);
      if (error) return std::nullopt;
      return program.parent_path();
    }
  }
  return std::nullopt;
}

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result<void> open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "could not open the link";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  if (!program.is_absolute())
    return fail("the program to start is not named by an absolute path: " + program.string());
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "could not start the program";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

}  // namespace kv::platform::linux_desktop
