// The pure rules of the download and the installer hand-off: status text, package kind, file and
// folder names, and the installer's argument lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updater/settings.h"

namespace kv::updater {

// Zip archive, NSIS installer, Windows Installer package, Debian package, AppImage.
enum class PackageKind { Zip, Nsis, Msi, Deb, AppImage };

// The system whose way of installing applies; the Windows rules are testable on every build.
enum class InstallSystem { Windows, Linux };
#ifdef _WIN32
inline constexpr InstallSystem kThisSystem = InstallSystem::Windows;
#else
inline constexpr InstallSystem kThisSystem = InstallSystem::Linux;
#endif

inline constexpr std::string_view kInvalidPackageMessage = "invalid updater binary format";
inline constexpr std::string_view kWindowsPackageMessage =
    "the update is a Windows installer (.exe or .msi), which cannot be installed on Linux";

// Enough of a package's first bytes to tell every kind apart.
inline constexpr std::size_t kPackageHeadBytes = 24;

// "`Download request failed with status: 404 Not Found`", backticks included; a status without a
// standard reason phrase reads "<unknown status code>" in its place.
std::string download_status_text(long status);

// The kind from the first bytes: zip ("PK" 03 04 / 05 06 / 07 08, or the spanned-archive marker
// "PK00PK" 03 04), an NSIS installer ("MZ"), a Windows Installer package (the compound-file
// signature), a Debian package (an "ar" archive whose first member is "debian-binary"), an
// AppImage (ELF with "AI" 02 at offset 8). Fewer than 2 bytes or none of these:
// kInvalidPackageMessage.
Result<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes);

// Whether `system` installs packages of `kind`: Windows zip archives and installers (the others
// fail with kInvalidPackageMessage, as unknown bytes do), Linux zip archives, Debian packages and
// AppImages (a Windows installer fails with kWindowsPackageMessage).
Result<void> check_package_kind(PackageKind kind, InstallSystem system);

// "<product>-<version>-updater-": the working folder's name before its 6 random characters.
std::string working_folder_prefix(std::string_view product, std::string_view version);

// "<product>-<version>-installer.exe" for an NSIS installer, ".msi" for a Windows Installer
// package, "<product>-<version>.deb" for a Debian package; a zip or an AppImage has no installer
// file name of its own (empty).
std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind);

// The own argument for an NSIS installer, escaped so that the installer's command-line split gives
// it back: quoted when empty or holding a blank, tab or "/"; inner double quotes and the
// backslashes before them escaped; trailing backslashes doubled inside quotes. Ill-formed UTF-8
// becomes U+FFFD first.
std::string escape_nsis_argument(std::string_view argument);

// The own argument for the LAUNCHAPPARGS property of a Windows Installer package: empty becomes
// four double quotes; without a blank or double quote it stays; otherwise double quotes are
// doubled twice and the argument (for "-name=value": the value) is enclosed in two double quotes.
std::string escape_launch_argument(std::string_view argument);

// "/P /R" and friends: the NSIS words of the install mode.
std::vector<std::string> nsis_mode_words(InstallMode mode);
// "/passive" and friends: the msiexec word of the install mode.
std::string msiexec_mode_word(InstallMode mode);

// The NSIS installer's argument list: mode words, "/UPDATE", "/ARGS", each own argument escaped
// (`own_arguments` without the program path), then `installer_args` unchanged.
std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> own_arguments,
                                        std::span<const std::string> installer_args);

// msiexec's argument list: "/i", the package path (in double quotes when it holds a blank or a
// tab, so that msiexec receives it whole), the mode word, "/promptrestart", `installer_args`,
// "AUTOLAUNCHAPP=True", then LAUNCHAPPARGS="..." with the escaped own arguments joined by blanks.
std::vector<std::string> msiexec_arguments(InstallMode mode, std::string_view package_path,
                                           std::span<const std::string> own_arguments,
                                           std::span<const std::string> installer_args);

// The parameter string handed to the system: the arguments joined by single blanks.
std::string join_parameters(std::span<const std::string> arguments);

// "<SYSTEMROOT>\System32\msiexec.exe", or "msiexec.exe" (found on the search path) without it.
std::string msiexec_program(std::optional<std::string_view> system_root);

}  // namespace kv::updater
