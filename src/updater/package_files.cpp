#include "updater/package_files.h"

#include <sodium.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#endif

#include "common/log.h"
#include "formats/text.h"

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

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<Archive> open_archive(std::span<const std::uint8_t> package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  return Archive(archive);
}

// The Unix file mode of an entry made on a Unix system; none for other systems' entries.
std::optional<std::uint32_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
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
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, index, 0));
  if (!in) return fail(zip_strerror(archive));
  auto out = create_new_file(target);
  if (!out) return fail(out.error());
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(zip_file_strerror(in.get()));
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
    const std::string suffix = random_alphanumerics(6);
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

Result<void> extract_zip(std::span<const std::uint8_t> package, const fs::path& folder,
                         std::optional<std::uint64_t> max_total) {
  auto archive = open_archive(package);
  if (!archive) return fail(archive.error());
  zip_t* z = archive->get();
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return fail(zip_strerror(z));

  std::vector<std::string> names;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!raw) return fail(zip_strerror(z));
    if (auto ok = check_zip_entry_name(raw); !ok) return ok;
    if (is_symlink(z, i)) return fail("zip entry " + in_quotes(raw) + " is a symbolic link");
    names.emplace_back(raw);
  }

  WriteBudget budget{max_total.value_or(extraction_limit(package.size()))};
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

void remove_working_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec)
    log::error(
        [&] { return "failed to remove the working folder " + path_text(folder) + ": " + ec.message(); });
}

Result<fs::path> write_installer(const fs::path& folder, std::string_view name,
                                 std::span<const std::uint8_t> package) {
  const fs::path path = folder / utf8_path(name);
  auto out = create_new_file(path);
  if (!out) return fail(out.error());
  if (std::fwrite(package.data(), 1, package.size(), out->get()) != package.size())
    return fail(os_text(errno, path));
  if (std::fclose(out->release()) != 0) return fail(os_text(errno, path));
  if (path.extension() == ".exe") {
    if (auto ok = make_user_executable(path); !ok) return fail(ok.error());
  }
  return path;
}

}  // namespace kv::updater
