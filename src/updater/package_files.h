// The installer hand-off's work on disk: the private working folder, the safe extraction of a zip
// package into it, the installer inside it, and the installer file written from the package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updater/install_rules.h"

namespace kv::updater {

// A path as UTF-8 text, for messages, on every system.
std::string path_text(const std::filesystem::path& path);

inline constexpr std::string_view kNoInstallerInArchiveMessage =
    "binary for the current target not found in the archive";

// Creates a new folder `<temp_dir>/<prefix>` + 6 random letters and digits (from the OS random
// source), readable by the user alone (0700 on POSIX). Creation is atomic: an existing folder is
// never reused; a name that is taken is drawn again. Fails with the operating system's text.
Result<std::filesystem::path> create_working_folder(const std::filesystem::path& temp_dir,
                                                    std::string_view prefix);

// Whether a zip entry name, as its raw bytes, may be extracted: UTF-8, not empty, not absolute
// ("/" or "\" first, so UNC names too), no drive prefix ("C:") in any component, no ".."
// component; "/" and "\" both separate. Fails with a text that names the entry.
Result<void> check_zip_entry_name(std::string_view raw_name);

// Extracts the zip archive `package` into `folder`. Every entry is checked first (its name as
// above; symbolic links are refused), and nothing is written unless all pass; then the entries are
// written one by one, directories created as needed, an executable bit kept for the user. Fails
// with the check's text, the zip reader's text or the operating system's text.
Result<void> extract_zip(std::span<const std::uint8_t> package, const std::filesystem::path& folder);

struct FoundInstaller {
  std::filesystem::path path;
  PackageKind kind;  // Nsis for ".exe", Msi for ".msi"
};

// The first top-level regular file of `folder`, in the order the file system lists them, whose
// extension is "exe" or "msi"; none: kNoInstallerInArchiveMessage.
Result<FoundInstaller> find_installer(const std::filesystem::path& folder);

// Writes `package` to the new file `folder/name` (never replacing one), executable by the user for
// an ".exe". Fails with the operating system's text.
Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view name,
                                              std::span<const std::uint8_t> package);

}  // namespace kv::updater
