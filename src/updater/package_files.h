// The installer hand-off's work on disk: the private working folder, the safe extraction of a zip
// package into it, the installer inside it, and the installer file written from the package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The most an archive may extract to: 4 GiB, and at most 100 times the archive's own size, so a
// small archive of highly compressible data cannot fill the disk.
inline constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kMaxExpansionRatio = 100;
std::uint64_t extraction_limit(std::uint64_t archive_size);

// Extracts the zip archive `package` into `folder`. Every entry is checked first (its name as
// above; symbolic links are refused), and nothing is written unless all pass; then the entries are
// written one by one, directories created as needed, an executable bit kept for the user. The bytes
// written, whatever sizes the archive declares, add up to at most `max_total` (by default
// extraction_limit of the archive's size); a write that would pass it is not made, and the
// extraction fails naming the entry. What was written before a failure stays in `folder`. Fails
// with the check's text, the bound's text, the zip reader's text or the operating system's text.
Result<void> extract_zip(std::span<const std::uint8_t> package, const std::filesystem::path& folder,
                         std::optional<std::uint64_t> max_total = std::nullopt);

struct FoundInstaller {
  std::filesystem::path path;
  PackageKind kind;  // Nsis for ".exe", Msi for ".msi"
};

// The first top-level regular file of `folder`, in the order the file system lists them, whose
// extension is "exe" or "msi"; none: kNoInstallerInArchiveMessage.
Result<FoundInstaller> find_installer(const std::filesystem::path& folder);

// Removes the working folder and everything in it; a failure is only logged, since it comes on top
// of the failure that made the folder useless.
void remove_working_folder(const std::filesystem::path& folder);

// Writes `package` to the new file `folder/name` (never replacing one), executable by the user for
// an ".exe". Fails with the operating system's text.
Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view name,
                                              std::span<const std::uint8_t> package);

}  // namespace kv::updater
