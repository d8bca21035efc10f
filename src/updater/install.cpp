#include "updater/install.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "updater/package_files.h"

#ifdef _WIN32
#include "platform/windows/system.h"
#endif

namespace kv::updater {

namespace fs = std::filesystem;

namespace {

// The program's own arguments, without the program path.
std::span<const std::string> own_arguments(const PendingUpdate& update) {
  if (update.args.empty()) return {};
  return std::span<const std::string>(update.args).subspan(1);
}

Result<PackageKind> package_kind(const fs::path& package, InstallSystem system) {
  auto head = read_file_head(package, kPackageHeadBytes);
  if (!head) return fail(head.error());
  auto kind = detect_package_kind(*head);
  if (!kind) return fail(kind.error());
  if (auto accepted = check_package_kind(*kind, system); !accepted) return fail(accepted.error());
  return *kind;
}

// Step 3 of the Windows hand-off: the installer on disk in `folder`, extracted or copied from the
// package.
Result<FoundInstaller> place_installer(const PendingUpdate& update, const fs::path& package, PackageKind kind,
                                       const fs::path& folder) {
  if (kind == PackageKind::Zip) {
    if (auto extracted = extract_zip(package, folder); !extracted) return fail(extracted.error());
    return find_installer(folder);
  }
  auto written =
      write_installer(folder, installer_file_name(update.product_name, update.version, kind), package);
  if (!written) return fail(written.error());
  return FoundInstaller{std::move(*written), kind};
}

// Runs the cleanup hook, starts the program through `start` and ends the process;
// `on_start_failure` runs when the program could not be started, before the exit all the same.
void start_and_exit(const PendingUpdate& update, const InstallEnvironment& environment,
                    const std::string& program, const std::function<Result<void>()>& start,
                    const std::function<void()>& on_start_failure) {
  log::debug([] { return std::string(kBeforeExitRecord); });
  if (update.before_install) update.before_install();

  // The outcome is not observed: the program that is started replaces this one, which must be gone.
  if (auto started = start(); !started) {
    log::error([&] { return "failed to start " + program + ": " + started.error(); });
    if (on_start_failure) on_start_failure();
  }
  environment.exit_process(0);
}

Result<void> install_for_windows(const PendingUpdate& update, const fs::path& package,
                                 const InstallEnvironment& environment) {
  auto launch = prepare_installer(update, package, environment);
  if (!launch) return fail(launch.error());
  // The arguments are already in the installer's command-line form (rules of install_rules.h):
  // joined, not quoted again.
  const std::string program = path_text(launch->program);
  const std::string parameters = join_parameters(launch->arguments);
  // No installer will read the folder when none starts.
  start_and_exit(
      update, environment, program, [&] { return environment.start_installer(program, parameters); },
      [&] { remove_working_folder(launch->working_folder); });
  return {};
}

// The package that Linux installs, and the working folder it lies in (none for an AppImage, which
// is copied from where it was downloaded).
struct NativePackage {
  fs::path path;
  PackageKind kind;
  std::optional<fs::path> folder;
};

Result<NativePackage> place_native_package(const PendingUpdate& update, const fs::path& package,
                                           PackageKind kind, const InstallEnvironment& environment) {
  if (kind == PackageKind::AppImage) return NativePackage{package, kind, std::nullopt};
  auto folder =
      create_working_folder(environment.temp_dir, working_folder_prefix(update.product_name, update.version));
  if (!folder) return fail(folder.error());
  auto placed = [&]() -> Result<FoundInstaller> {
    if (kind == PackageKind::Deb) {
      auto written =
          write_installer(*folder, installer_file_name(update.product_name, update.version, kind), package);
      if (!written) return fail(written.error());
      return FoundInstaller{std::move(*written), kind};
    }
    if (auto extracted = extract_zip(package, *folder); !extracted) return fail(extracted.error());
    constexpr std::array kNative{PackageKind::Deb, PackageKind::AppImage};
    auto found = find_package_of_kind(*folder, kNative);
    // An archive made for Windows says so, rather than that it holds nothing.
    if (!found && find_installer(*folder)) return fail(std::string(kWindowsPackageMessage));
    return found;
  }();
  if (!placed) {
    remove_working_folder(*folder);
    return fail(placed.error());
  }
  return NativePackage{std::move(placed->path), placed->kind, std::move(*folder)};
}

Result<void> install_for_linux(const PendingUpdate& update, const fs::path& package,
                               const InstallEnvironment& environment) {
  auto kind = package_kind(package, InstallSystem::Linux);
  if (!kind) return fail(kind.error());
  if (*kind == PackageKind::AppImage && !environment.appimage)
    return fail(std::string(kNotAnAppImageMessage));

  auto placed = place_native_package(update, package, *kind, environment);
  if (!placed) return fail(placed.error());
  const bool appimage = placed->kind == PackageKind::AppImage;
  Result<void> installed;
  if (!appimage) {
    installed = environment.install_system_package(placed->path);
  } else if (environment.appimage) {
    installed = replace_file(*environment.appimage, placed->path);
  } else {
    installed = fail(std::string(kNotAnAppImageMessage));  // found inside a zip
  }
  // What the system needed of the folder it has read by now.
  if (placed->folder) remove_working_folder(*placed->folder);
  if (!installed) return fail(installed.error());

  const auto own = own_arguments(update);
  const fs::path& program = appimage ? *environment.appimage : environment.executable;
  const std::vector<std::string> arguments(own.begin(), own.end());
  start_and_exit(update, environment, path_text(program),
                 [&] { return environment.start_program(program, arguments); }, {});
  return {};
}

}  // namespace

Result<InstallerLaunch> prepare_installer(const PendingUpdate& update, const fs::path& package,
                                          const InstallEnvironment& environment) {
  auto kind = package_kind(package, InstallSystem::Windows);
  if (!kind) return fail(kind.error());

  auto folder =
      create_working_folder(environment.temp_dir, working_folder_prefix(update.product_name, update.version));
  if (!folder) return fail(folder.error());

  auto installer = place_installer(update, package, *kind, *folder);
  if (!installer) {
    // Nothing will ever use what is in it; a failed install leaves nothing behind.
    remove_working_folder(*folder);
    return fail(installer.error());
  }

  const InstallMode mode =
      update.settings.windows ? update.settings.windows->installMode : InstallMode::Passive;
  const auto own = own_arguments(update);
  if (installer->kind == PackageKind::Nsis)
    return InstallerLaunch{installer->path, nsis_arguments(mode, own, update.installer_args), *folder};
  return InstallerLaunch{msiexec_program(environment.system_root),
                         msiexec_arguments(mode, path_text(installer->path), own, update.installer_args),
                         *folder};
}

Result<void> install_package(const PendingUpdate& update, const fs::path& package,
                             const InstallEnvironment& environment) {
  if (environment.system == InstallSystem::Windows) return install_for_windows(update, package, environment);
  return install_for_linux(update, package, environment);
}

#ifdef _WIN32
InstallEnvironment windows_install_environment() {
  InstallEnvironment environment;
  environment.system = InstallSystem::Windows;
  environment.temp_dir = platform::windows_desktop::temp_dir();
  if (const char* root = std::getenv("SYSTEMROOT")) environment.system_root = root;
  environment.start_installer = [](const std::string& program, const std::string& parameters) {
    return platform::windows_desktop::shell_execute(program, parameters);
  };
  environment.exit_process = [](int code) { exit_process_now(code); };
  return environment;
}
#endif

void exit_process_now(int code) {
  std::fflush(nullptr);
  remove_package_files_now();
  std::_Exit(code);
}

}  // namespace kv::updater
