#include "updater/package_files.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/log.h"
#include "formats/semver.h"
#include "formats/text.h"
#include "updater/zip_api.h"

namespace kv::updater {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

constexpr int kNameAttempts = 32;
constexpr std::size_t kCopyChunk = 64 * 1024;

// Entry names are UTF-8; so are the paths built from them, on every system.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// `error` is an errno value: the generic category names it on every system (on Windows the system
// category would read it as a Win32 error code).
std::string os_text(int error, const fs::path& path) {
  return std::generic_category().message(error) + ": " + path_text(path);
}

// The random letters and digits that end a working folder's name.
constexpr std::size_t kWorkingFolderSuffix = 6;

std::string random_alphanumerics(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (sodium_init() < 0) return {};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  }
  return out;
}

// Creates `path` only if nothing is there yet; errno-style error, or 0.
int make_private_dir(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  if (fs::create_directory(path, ec)) return 0;
  return ec ? ec.value() : EEXIST;
#else
  if (::mkdir(path.c_str(), 0700) != 0) return errno;
  // The umask may have taken bits the user needs; it can never have added any for others.
  if (::chmod(path.c_str(), 0700) != 0) return errno;
  return 0;
#endif
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_drive(std::string_view component) {
  if (component.size() < 2 || component[1] != ':') return false;
  const char c = component[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits on both separators, dropping empty and "." components.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      std::string_view part = name.substr(start, i - start);
      if (!part.empty() && part != ".") out.push_back(part);
      start = i + 1;
    }
  }
  return out;
}

std::string in_quotes(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// The library's table: extract_zip has opened it before anything that reads an archive runs.
const ZipApi& libzip() {
  return **zip_api();
}

struct ZipCloser {
  void operator()(zip_t* z) const { libzip().discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { libzip().file_close(f); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> open_for_reading(const fs::path& path) {
#ifdef _WIN32
  std::FILE* f = ::_wfopen(path.c_str(), L"rb");
#else
  std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) return fail(os_text(errno, path));
  return File(f);
}

// The archive reads the file through the stream, which it owns from here on.
Result<Archive> open_archive(File file) {
  zip_error_t error;
  libzip().error_init(&error);
  zip_source_t* source = libzip().source_filep_create(file.get(), 0, -1, &error);  // -1: to the end
  if (source) file.release();
  zip_t* archive = source ? libzip().open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    std::string text = libzip().error_strerror(&error);
    if (source) libzip().source_free(source);
    libzip().error_fini(&error);
    return fail(std::move(text));
  }
  libzip().error_fini(&error);
  return Archive(archive);
}

// Flushes the stream's buffer and the system's copy to the disk.
bool flush_to_disk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#ifdef _WIN32
  return ::_commit(::_fileno(f)) == 0;
#else
  return ::fsync(::fileno(f)) == 0;
#endif
}

// Copies the whole of `from` to the end of `to`.
Result<void> copy_into(const fs::path& from, std::FILE* to, const fs::path& to_path) {
  Result<void> written;
  auto read = read_file_in_parts(from, kCopyChunk, [&](std::span<const std::uint8_t> part) {
    if (written && std::fwrite(part.data(), 1, part.size(), to) != part.size())
      written = fail(os_text(errno, to_path));
  });
  if (!read) return read;
  return written;
}

// The Unix file mode of an entry made on a Unix system; none for other systems' entries.
std::optional<std::uint32_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (libzip().file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  return attributes >> 16;
}

bool is_symlink(zip_t* archive, zip_uint64_t index) {
  auto mode = unix_mode(archive, index);
  return mode && (*mode & 0170000) == 0120000;
}

bool is_executable(zip_t* archive, zip_uint64_t index) {
  auto mode = unix_mode(archive, index);
  return mode && (*mode & 0111) != 0;
}

// A new file, never an existing one: "x" fails when the name is taken.
Result<File> create_new_file(const fs::path& path) {
#ifdef _WIN32
  // The system C library ignores fopen's "x"; the exclusive create is asked of open itself.
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return fail(os_text(errno, path));
  std::FILE* f = ::_fdopen(fd, "wb");
  if (!f) {
    const int error = errno;
    ::_close(fd);
    return fail(os_text(error, path));
  }
  return File(f);
#else
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return fail(os_text(errno, path));
  return File(f);
#endif
}

Result<void> make_user_executable(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return fail(ec.message() + ": " + path_text(path));
  return {};
}

// What extraction may still write, counted from the bytes the reader delivers: the sizes in the
// archive's headers are the archive's own claim and prove nothing.
struct WriteBudget {
  std::uint64_t limit;
  std::uint64_t written = 0;
};

Result<void> extract_entry(zip_t* archive, zip_uint64_t index, std::string_view name, const fs::path& target,
                           bool executable, WriteBudget& budget) {
  std::unique_ptr<zip_file_t, ZipFileCloser> in(libzip().fopen_index(archive, index, 0));
  if (!in) return fail(libzip().archive_strerror(archive));
  auto out = create_new_file(target);
  if (!out) return fail(out.error());
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const zip_int64_t n = libzip().file_read(in.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(libzip().file_strerror(in.get()));
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > budget.limit - budget.written) {
      return fail("zip entry " + in_quotes(name) + " takes the extracted size past the limit of " +
                  std::to_string(budget.limit) + " bytes");
    }
    budget.written += static_cast<std::uint64_t>(n);
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out->get()) !=
        static_cast<std::size_t>(n)) {
      return fail(os_text(errno, target));
    }
  }
  if (std::fclose(out->release()) != 0) return fail(os_text(errno, target));
  return executable ? make_user_executable(target) : Result<void>{};
}

}  // namespace

Result<fs::path> create_working_folder(const fs::path& temp_dir, std::string_view prefix) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    const std::string suffix = random_alphanumerics(kWorkingFolderSuffix);
    if (suffix.empty()) return fail("the system's random source is not available");
    fs::path path = temp_dir / (std::string(prefix) + suffix);
    error = make_private_dir(path);
    if (error == 0) return path;
    if (error != EEXIST) return fail(os_text(error, path));
  }
  return fail(os_text(EEXIST, temp_dir / std::string(prefix)));
}

Result<void> check_zip_entry_name(std::string_view raw_name) {
  if (!formats::is_valid_utf8(raw_name)) {
    return fail("zip entry name is not valid UTF-8: " + in_quotes(formats::utf8_lossy(raw_name)));
  }
  if (raw_name.empty()) return fail("zip entry has an empty name");
  if (is_separator(raw_name.front()))
    return fail("zip entry " + in_quotes(raw_name) + " has an absolute path");
  const auto parts = components(raw_name);
  if (parts.empty() && !is_separator(raw_name.back()))
    return fail("zip entry " + in_quotes(raw_name) + " has no file name");
  for (std::string_view part : parts) {
    if (is_drive(part)) return fail("zip entry " + in_quotes(raw_name) + " has a drive prefix");
    if (part == "..")
      return fail("zip entry " + in_quotes(raw_name) + " points outside the folder it is extracted to");
  }
  return {};
}

std::uint64_t extraction_limit(std::uint64_t archive_size) {
  // Past this size the product would pass the cap (and, far past it, overflow).
  if (archive_size > kMaxExtractedBytes / kMaxExpansionRatio) return kMaxExtractedBytes;
  return archive_size * kMaxExpansionRatio;
}

Result<void> extract_zip(const fs::path& package, const fs::path& folder,
                         std::optional<std::uint64_t> max_total) {
  if (auto library = zip_api(); !library) return fail("zip archives cannot be read: " + library.error());
  std::error_code ec;
  const std::uintmax_t package_size = fs::file_size(package, ec);
  if (ec) return fail(ec.message() + ": " + path_text(package));
  auto file = open_for_reading(package);
  if (!file) return fail(file.error());
  auto archive = open_archive(std::move(*file));
  if (!archive) return fail(archive.error());
  zip_t* z = archive->get();
  const zip_int64_t count = libzip().get_num_entries(z, 0);
  if (count < 0) return fail(libzip().archive_strerror(z));

  std::vector<std::string> names;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = libzip().get_name(z, i, ZIP_FL_ENC_RAW);
    if (!raw) return fail(libzip().archive_strerror(z));
    if (auto ok = check_zip_entry_name(raw); !ok) return ok;
    if (is_symlink(z, i)) return fail("zip entry " + in_quotes(raw) + " is a symbolic link");
    names.emplace_back(raw);
  }

  WriteBudget budget{max_total.value_or(extraction_limit(package_size))};
  for (zip_uint64_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    fs::path target = folder;
    for (std::string_view part : components(name)) target /= utf8_path(part);
    const bool directory = is_separator(name.back());
    std::error_code ec;
    fs::create_directories(directory ? target : target.parent_path(), ec);
    if (ec) return fail(ec.message() + ": " + path_text(target));
    if (directory) continue;
    if (auto ok = extract_entry(z, i, name, target, is_executable(z, i), budget); !ok) return ok;
  }
  return {};
}

Result<FoundInstaller> find_installer(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path& path = it->path();
    if (path.extension() == ".exe") return FoundInstaller{path, PackageKind::Nsis};
    if (path.extension() == ".msi") return FoundInstaller{path, PackageKind::Msi};
  }
  if (ec) return fail(ec.message() + ": " + path_text(folder));
  return fail(std::string(kNoInstallerInArchiveMessage));
}

Result<FoundInstaller> find_package_of_kind(const fs::path& folder, std::span<const PackageKind> kinds) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto head = read_file_head(it->path(), kPackageHeadBytes);
    if (!head) return fail(head.error());
    auto kind = detect_package_kind(*head);
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end())
      return FoundInstaller{it->path(), *kind};
  }
  if (ec) return fail(ec.message() + ": " + path_text(folder));
  return fail(std::string(kNoInstallerInArchiveMessage));
}

Result<std::vector<std::uint8_t>> read_file_head(const fs::path& path, std::size_t count) {
  auto in = open_for_reading(path);
  if (!in) return fail(in.error());
  std::vector<std::uint8_t> head(count);
  head.resize(std::fread(head.data(), 1, count, in->get()));
  if (std::ferror(in->get())) return fail(os_text(errno, path));
  return head;
}

Result<FileReader> FileReader::open(const fs::path& path) {
  auto in = open_for_reading(path);
  if (!in) return fail(in.error());
  return FileReader(path, in->release());
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> into) {
  const std::size_t n = std::fread(into.data(), 1, into.size(), in_.get());
  if (n < into.size() && std::ferror(in_.get())) return fail(os_text(errno, path_));
  // A reader that follows a growing file reads on after the end it met.
  std::clearerr(in_.get());
  return n;
}

Result<void> read_file_in_parts(const fs::path& path, std::size_t part_size,
                                const std::function<void(std::span<const std::uint8_t>)>& consume) {
  auto in = FileReader::open(path);
  if (!in) return fail(in.error());
  std::vector<std::uint8_t> part(part_size);
  for (;;) {
    auto n = in->read(part);
    if (!n) return fail(n.error());
    if (*n > 0) consume(std::span(part).first(*n));
    if (*n < part.size()) return {};
  }
}

namespace {

// Removes `folder`, which `lock` holds: everything but the lock file while the lock is held, then
// the lock file and the folder (Windows removes no file that is still open).
std::error_code remove_locked_folder(const fs::path& folder, FolderLock& lock) {
  std::error_code first, ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kFolderLockName) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed && !first) first = removed;
  }
  if (ec && !first) first = ec;
  lock.release();
  fs::remove(folder / kFolderLockName, ec);
  if (ec && !first) first = ec;
  fs::remove(folder, ec);
  if (ec && !first) first = ec;
  return first;
}

}  // namespace

void remove_working_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec)
    log::error(
        [&] { return "failed to remove the working folder " + path_text(folder) + ": " + ec.message(); });
}

Result<fs::path> write_installer(const fs::path& folder, std::string_view name, const fs::path& package) {
  const fs::path path = folder / utf8_path(name);
  auto out = create_new_file(path);
  if (!out) return fail(out.error());
  if (auto copied = copy_into(package, out->get(), path); !copied) return fail(copied.error());
  if (std::fclose(out->release()) != 0) return fail(os_text(errno, path));
  if (path.extension() == ".exe") {
    if (auto ok = make_user_executable(path); !ok) return fail(ok.error());
  }
  return path;
}

Result<void> replace_file(const fs::path& target, const fs::path& source) {
  std::error_code ec;
  const fs::perms perms = fs::status(target, ec).permissions();
  if (ec) return fail(ec.message() + ": " + path_text(target));

  // Beside the target, so that the rename stays within one file system and is a single step.
  Result<File> out = fail(os_text(EEXIST, target));
  fs::path copy;
  for (int attempt = 0; attempt < kNameAttempts && !out; ++attempt) {
    const std::string suffix = random_alphanumerics(kWorkingFolderSuffix);
    if (suffix.empty()) return fail("the system's random source is not available");
    copy = target.parent_path() / utf8_path("." + path_text(target.filename()) + ".update-" + suffix);
    out = create_new_file(copy);
    if (!out && !fs::exists(copy, ec)) return fail(out.error());
  }
  if (!out) return fail(out.error());

  auto done = [&]() -> Result<void> {
    if (auto copied = copy_into(source, out->get(), copy); !copied) return copied;
    if (!flush_to_disk(out->get())) return fail(os_text(errno, copy));
    if (std::fclose(out->release()) != 0) return fail(os_text(errno, copy));
    fs::permissions(copy, perms | fs::perms::owner_exec, ec);
    if (ec) return fail(ec.message() + ": " + path_text(copy));
    fs::rename(copy, target, ec);
    if (ec) return fail(ec.message() + ": " + path_text(target));
    return {};
  }();
  if (!done) {
    out->reset();
    fs::remove(copy, ec);
  }
  return done;
}

namespace {
constexpr std::string_view kDownloadInfix = "-download-";
}  // namespace

std::string download_folder_prefix(std::string_view product, std::string_view version) {
  return std::string(product) + "-" + std::string(version) + std::string(kDownloadInfix);
}

bool is_download_folder_name(std::string_view name, std::string_view product) {
  constexpr std::string_view kInfix = kDownloadInfix;
  constexpr std::size_t kSuffix = kWorkingFolderSuffix;
  const std::string start = std::string(product) + "-";
  if (product.empty() || !name.starts_with(start)) return false;
  if (name.size() < start.size() + kInfix.size() + kSuffix) return false;
  const std::string_view suffix = name.substr(name.size() - kSuffix);
  const auto alphanumeric = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (!std::all_of(suffix.begin(), suffix.end(), alphanumeric)) return false;
  const std::string_view rest = name.substr(0, name.size() - kSuffix);
  if (!rest.ends_with(kInfix)) return false;
  // A version of its own: another product whose name begins with this one's does not match.
  const std::string_view version = rest.substr(start.size(), rest.size() - start.size() - kInfix.size());
  return formats::SemVer::parse(version).ok();
}

void sweep_stale_download_folders(const fs::path& temp_dir, std::string_view product) {
  // Listed first, removed after: a folder that changes while it is being read may end the listing
  // early or repeat entries.
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_download_folder_name(path_text(it->path().filename()), product)) candidates.push_back(it->path());
  }
  if (ec) log::debug([&] { return "failed to list " + path_text(temp_dir) + ": " + ec.message(); });
  for (const fs::path& folder : candidates) {
    if (!is_own_directory(folder)) continue;
    // Held: its owner is alive. Missing: its owner may not have locked it yet.
    auto lock = FolderLock::take(folder);
    if (!lock) continue;
    log::debug([&] { return "removing the download folder left behind at " + path_text(folder); });
    if (const std::error_code removed = remove_locked_folder(folder, *lock))
      log::debug([&] { return "failed to remove " + path_text(folder) + ": " + removed.message(); });
  }
}

namespace {

// The folders of the live package files and their locks, for a quick exit that runs no
// destructors. Never destroyed: a package file may outlive the static objects of the program.
struct LiveFolders {
  std::mutex mutex;
  std::map<fs::path, FolderLock*> folders;
};

LiveFolders& live_folders() {
  static auto* live = new LiveFolders;
  return *live;
}

}  // namespace

Result<PackageFile> PackageFile::create(const fs::path& temp_dir, std::string_view prefix) {
  auto folder = create_working_folder(temp_dir, prefix);
  if (!folder) return fail(folder.error());
  auto lock = FolderLock::create(*folder);
  if (!lock) {
    remove_working_folder(*folder);
    return fail(lock.error());
  }
  auto held = std::make_unique<FolderLock>(std::move(*lock));
  fs::path path = *folder / "package";
  auto out = create_new_file(path);
  if (!out) {
    (void)remove_locked_folder(*folder, *held);
    return fail(out.error());
  }
  // Every write goes to the system at once, where a reader of the file sees it (the download
  // checks the package while it arrives); the chunks are large on a fast transfer anyway.
  std::setvbuf(out->get(), nullptr, _IONBF, 0);
  return PackageFile(std::move(*folder), std::move(held), std::move(path), out->release());
}

PackageFile::PackageFile(fs::path folder, std::unique_ptr<FolderLock> lock, fs::path path, std::FILE* out)
    : folder_(std::move(folder)), path_(std::move(path)), lock_(std::move(lock)), out_(out) {
  auto& live = live_folders();
  std::lock_guard guard(live.mutex);
  live.folders.emplace(folder_, lock_.get());
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::exchange(other.path_, {})),
      lock_(std::move(other.lock_)),
      out_(std::move(other.out_)),
      size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
    out_ = std::move(other.out_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  remove();
}

void PackageFile::remove() {
  out_.reset();
  if (folder_.empty()) return;
  {
    auto& live = live_folders();
    std::lock_guard guard(live.mutex);
    live.folders.erase(folder_);
  }
  if (const std::error_code ec = remove_locked_folder(folder_, *lock_))
    log::error(
        [&] { return "failed to remove the download folder " + path_text(folder_) + ": " + ec.message(); });
  lock_.reset();
  folder_.clear();
}

Result<void> PackageFile::write(std::span<const std::uint8_t> bytes) {
  if (!out_) return fail(os_text(EBADF, path_));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) != bytes.size())
    return fail(os_text(errno, path_));
  size_ += bytes.size();
  return {};
}

Result<void> PackageFile::close() {
  if (!out_) return {};
  if (std::fclose(out_.release()) != 0) return fail(os_text(errno, path_));
  return {};
}

void remove_package_files_now() {
  auto& live = live_folders();
  std::lock_guard guard(live.mutex);
  for (const auto& [folder, lock] : live.folders) (void)remove_locked_folder(folder, *lock);
  live.folders.clear();
}

}  // namespace kv::updater
