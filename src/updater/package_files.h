// The updater's work on disk: the downloaded package in a private folder of its own, the private
// working folder of an install, the safe extraction of a zip package into it, the installer inside
// it, the installer file copied from the package, and a file replaced in one step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updater/folder_lock.h"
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

// Extracts the zip archive in the file `package` into `folder`. Every entry is checked first (its name as
// above; symbolic links are refused), and nothing is written unless all pass; then the entries are
// written one by one, directories created as needed, an executable bit kept for the user. The bytes
// written, whatever sizes the archive declares, add up to at most `max_total` (by default
// extraction_limit of the archive's size); a write that would pass it is not made, and the
// extraction fails naming the entry. What was written before a failure stays in `folder`. Fails
// with the check's text, the bound's text, the zip reader's text or the operating system's text.
Result<void> extract_zip(const std::filesystem::path& package, const std::filesystem::path& folder,
                         std::optional<std::uint64_t> max_total = std::nullopt);

struct FoundInstaller {
  std::filesystem::path path;
  PackageKind kind;
};

// The first top-level regular file of `folder`, in the order the file system lists them, whose
// extension is "exe" (Nsis) or "msi" (Msi); none: kNoInstallerInArchiveMessage.
Result<FoundInstaller> find_installer(const std::filesystem::path& folder);

// The first top-level regular file of `folder`, in the order the file system lists them, whose
// first bytes make it one of `kinds`. Fails with the operating system's text, or
// kNoInstallerInArchiveMessage when there is none.
Result<FoundInstaller> find_package_of_kind(const std::filesystem::path& folder,
                                            std::span<const PackageKind> kinds);

// The first `count` bytes of a file, fewer when it is shorter. Fails with the operating system's
// text.
Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::size_t count);

// A file read from its start, part by part; another handle may be writing it meanwhile.
class FileReader {
 public:
  // Fails with the operating system's text.
  static Result<FileReader> open(const std::filesystem::path& path);
  // Fills `into` with the next bytes, fewer only at the end of the file. Fails with the operating
  // system's text.
  Result<std::size_t> read(std::span<std::uint8_t> into);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  FileReader(std::filesystem::path path, std::FILE* in) : path_(std::move(path)), in_(in) {}

  std::filesystem::path path_;
  std::unique_ptr<std::FILE, Closer> in_;
};

// Reads the whole file from its start, handing it to `consume` in parts of at most `part_size`
// bytes, in order. Fails with the operating system's text.
Result<void> read_file_in_parts(const std::filesystem::path& path, std::size_t part_size,
                                const std::function<void(std::span<const std::uint8_t>)>& consume);

// Removes the working folder and everything in it; a failure is only logged, since it comes on top
// of the failure that made the folder useless.
void remove_working_folder(const std::filesystem::path& folder);

// Copies the file `package` to the new file `folder/name` (never replacing one), executable by the
// user for an ".exe". Fails with the operating system's text.
Result<std::filesystem::path> write_installer(const std::filesystem::path& folder, std::string_view name,
                                              const std::filesystem::path& package);

// Puts a copy of `source` in place of `target` in one step: the copy is written beside `target`
// under a new hidden name, given `target`'s permissions plus execution by the user, flushed to disk,
// then renamed over `target`. Until the rename `target` is untouched; a failure removes the copy.
// Fails with the operating system's text.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& source);

// "<product>-<version>-download-": the private folder of a downloaded package, before its 6 random
// characters.
std::string download_folder_prefix(std::string_view product, std::string_view version);

// Whether `name` is that of a download folder of `product`, of any version: the prefix above with a
// semantic version, then 6 letters or digits.
bool is_download_folder_name(std::string_view name, std::string_view product);

// Removes the download folders of `product` in `temp_dir` whose programs are gone (killed, crashed,
// powered off mid-download): real folders of this user, not links, named as above, whose lock file
// exists and whose lock can be taken at once. What is in one goes while its lock is held. A folder
// without a lock file is left alone: its owner may be making it right now. Failures are only
// logged; nothing here may fail a download.
void sweep_stale_download_folders(const std::filesystem::path& temp_dir, std::string_view product);

// A downloaded package on disk: the file "package" in a private folder of its own (made as a
// working folder is), written as the bytes arrive. The folder holds a FolderLock for as long as the
// object lives, which keeps sweeps off it. The folder goes with the object, and a quick exit of the
// process (exit_process_now) removes every folder whose object is still alive.
//
//   auto file = PackageFile::create(temp_dir, "Kestravo-0.2.0-download-");
//   file->write(chunk); ...; file->close();
//   file->path();   // read it, install from it
class PackageFile {
 public:
  static Result<PackageFile> create(const std::filesystem::path& temp_dir, std::string_view prefix);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  ~PackageFile();

  // Appends `bytes`, handed to the system at once: a reader of the file sees them. Fails with the
  // operating system's text.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Flushes what was written and closes the file for writing. Fails with the operating system's
  // text.
  Result<void> close();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t size() const { return size_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  PackageFile(std::filesystem::path folder, std::unique_ptr<FolderLock> lock, std::filesystem::path path,
              std::FILE* out);
  void remove();

  std::filesystem::path folder_, path_;
  // On the heap: a quick exit releases it through the list of live folders, whatever moves came
  // in between.
  std::unique_ptr<FolderLock> lock_;
  std::unique_ptr<std::FILE, FileCloser> out_;
  std::uint64_t size_ = 0;
};

// Removes the folder of every PackageFile still alive: the process is about to end without running
// destructors.
void remove_package_files_now();

}  // namespace kv::updater
