#include "updater/install.h"

#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "updater/install_rules.h"
#include "updater/package_files.h"

namespace kv::updater {

namespace {

// Step 3 of the hand-off: the installer on disk in `folder`, extracted or written from the package.
Result<FoundInstaller> place_installer(const PendingUpdate& update, std::span<const std::uint8_t> package,
                                       PackageKind kind, const std::filesystem::path& folder) {
  if (kind == PackageKind::Zip) {
    if (auto extracted = extract_zip(package, folder); !extracted) return fail(extracted.error());
    return find_installer(folder);
  }
  auto written =
      write_installer(folder, installer_file_name(update.product_name, update.version, kind), package);
  if (!written) return fail(written.error());
  return FoundInstaller{std::move(*written), kind};
}

}  // namespace

Result<InstallerLaunch> prepare_installer(const PendingUpdate& update, std::span<const std::uint8_t> package,
                                          const InstallEnvironment& environment) {
  auto kind = detect_package_kind(package);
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
  // The program's own arguments, without the program path.
  const std::span<const std::string> own = update.args.empty()
                                               ? std::span<const std::string>()
                                               : std::span<const std::string>(update.args).subspan(1);
  if (installer->kind == PackageKind::Nsis)
    return InstallerLaunch{installer->path, nsis_arguments(mode, own, update.installer_args), *folder};
  return InstallerLaunch{msiexec_program(environment.system_root),
                         msiexec_arguments(mode, path_text(installer->path), own, update.installer_args),
                         *folder};
}

Result<void> install_package(const PendingUpdate& update, std::span<const std::uint8_t> package,
                             const InstallEnvironment& environment) {
  auto launch = prepare_installer(update, package, environment);
  if (!launch) return fail(launch.error());

  log::debug([] { return std::string(kBeforeExitRecord); });
  if (update.before_install) update.before_install();

  // The outcome is not observed: the installer replaces this program, which must be gone.
  if (auto started = environment.start_program(launch->program, launch->arguments); !started) {
    log::error([&] {
      return "failed to start the installer " + path_text(launch->program) + ": " + started.error();
    });
    // No installer will read the folder; the exit below stays, as after any hand-off.
    remove_working_folder(launch->working_folder);
  }
  environment.exit_process(0);
  return {};
}

void exit_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kv::updater
