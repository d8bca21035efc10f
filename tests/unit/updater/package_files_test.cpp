// The installer hand-off on disk: the private working folder and zip extraction that never writes
// outside it, with archives made by Python's zipfile; download folders and the sweep of those left
// behind.
#include "updater/package_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "support/system.h"

namespace kv::updater {
namespace {

namespace fs = std::filesystem;

// Each archive: a list of (name, data, unix mode) entries; names are raw bytes (latin-1 in Python).
constexpr const char* kMakeArchives = R"PY(
import struct, sys, zipfile
out = sys.argv[1]
def make(name, entries, compression=zipfile.ZIP_STORED):
    with zipfile.ZipFile(f"{out}/{name}.zip", "w", compression) as z:
        for entry_name, data, mode in entries:
            info = zipfile.ZipInfo(entry_name)
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = compression  # a ZipInfo ignores the archive's default
            z.writestr(info, data)
make("good", [("readme.txt", b"hello", 0o100644), ("setup.exe", b"#!/bin/sh\n", 0o100755),
              ("empty/", b"", 0o40755), ("sub/dir/file.bin", bytes(range(256)) * 400, 0o100644),
              ("sub/inner.exe", b"x", 0o100755), ("./dot.txt", b"d", 0o100644)])
make("text_only", [("readme.txt", b"hello", 0o100644), ("folder.exe/", b"", 0o40755)])
make("dotdot", [("ok.txt", b"ok", 0o100644), ("../escape.txt", b"out", 0o100644)])
make("inner_dotdot", [("ok.txt", b"ok", 0o100644), ("a/../../escape.txt", b"out", 0o100644)])
make("backslash_dotdot", [("ok.txt", b"ok", 0o100644), ("a\\..\\..\\escape.txt", b"out", 0o100644)])
make("absolute", [("ok.txt", b"ok", 0o100644), ("/tmp/escape.txt", b"out", 0o100644)])
make("unc", [("\\\\server\\share\\escape.txt", b"out", 0o100644)])
make("drive", [("ok.txt", b"ok", 0o100644), ("C:/escape.txt", b"out", 0o100644)])
make("inner_drive", [("sub/c:escape.txt", b"out", 0o100644)])
make("symlink", [("ok.txt", b"ok", 0o100644), ("link", b"../escape.txt", 0o120777),
                 ("link/through.txt", b"out", 0o100644)])
make("not_utf8", [("ok.txt", b"ok", 0o100644), ("cafX.txt", b"latin-1", 0o100644)])
# Python writes non-ASCII names as UTF-8, so the Latin-1 name is patched in (same length).
path = f"{out}/not_utf8.zip"
data = open(path, "rb").read().replace(b"cafX.txt", b"caf\xe9.txt")
open(path, "wb").write(data)
make("dot_only", [(".", b"x", 0o100644)])
# 4 MiB of zeros deflate to a few KiB: far past 100 times the archive.
make("zeros", [("readme.txt", b"hello", 0o100644), ("zeros.bin", bytes(4 << 20), 0o100644)],
     zipfile.ZIP_DEFLATED)
# The same zeros under headers that claim 10 bytes.
make("understated", [("zeros.bin", bytes(4 << 20), 0o100644)], zipfile.ZIP_DEFLATED)
path = f"{out}/understated.zip"
data = bytearray(open(path, "rb").read())
struct.pack_into("<I", data, 22, 10)  # the local header, at 0
struct.pack_into("<I", data, data.rindex(b"PK\x01\x02") + 24, 10)  # the central header
open(path, "wb").write(data)
)PY";

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uintmax_t bytes_in(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(e.path(), folder).generic_string());
  return out;
}

class PackageFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = kv::testing::make_temp_dir("kv-package-files-");
    fs::create_directories(root_ / "zips");
    const fs::path script = root_ / "make.py";
    std::ofstream(script) << kMakeArchives;
    ASSERT_EQ(kv::testing::run_host_program(
                  {"python3", kv::testing::host_path(script), kv::testing::host_path(root_ / "zips")}),
              0);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // A fresh case folder holding only the working folder "work".
  fs::path case_folder(const std::string& name) {
    fs::path folder = root_ / "cases" / name;
    fs::create_directories(folder / "work");
    return folder;
  }

  static std::vector<std::uint8_t> archive(const std::string& name) { return read_bytes(archive_file(name)); }
  static fs::path archive_file(const std::string& name) { return root_ / "zips" / (name + ".zip"); }

  static inline fs::path root_;
};

TEST_F(PackageFiles, WorkingFolderIsNewAndPrivate) {
  const fs::path temp = case_folder("folders");
  auto a = create_working_folder(temp, "Kestravo-0.2.0-updater-");
  auto b = create_working_folder(temp, "Kestravo-0.2.0-updater-");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(*a, *b);
  for (const fs::path& p : {*a, *b}) {
    EXPECT_EQ(p.parent_path(), temp);
    EXPECT_TRUE(
        std::regex_match(p.filename().string(), std::regex("Kestravo-0\\.2\\.0-updater-[A-Za-z0-9]{6}")))
        << p;
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, kv::testing::kPrivateFolderPerms);
  }
  auto missing = create_working_folder(temp / "missing", "K-");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST_F(PackageFiles, ExtractsArchiveAndFindsTopLevelInstaller) {
  const fs::path folder = case_folder("good");
  const fs::path work = folder / "work";
  auto r = extract_zip(archive_file("good"), work);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(listing(work), (std::set<std::string>{"readme.txt", "setup.exe", "empty", "sub", "sub/dir",
                                                  "sub/dir/file.bin", "sub/inner.exe", "dot.txt"}));
  EXPECT_EQ(read_bytes(work / "readme.txt"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(read_bytes(work / "sub/dir/file.bin").size(), 256u * 400u);
  EXPECT_NE(fs::status(work / "setup.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(work / "readme.txt").permissions() & fs::perms::owner_exec, fs::perms::none);

  auto found = find_installer(work);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->path, work / "setup.exe");
  EXPECT_EQ(found->kind, PackageKind::Nsis);

  const fs::path text_only = case_folder("text_only") / "work";
  ASSERT_TRUE(extract_zip(archive_file("text_only"), text_only).ok());
  auto none = find_installer(text_only);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "binary for the current target not found in the archive");
}

TEST_F(PackageFiles, EscapingEntriesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* archive;
    const char* error;
  };
  const Case cases[] = {
      {"dotdot", "zip entry \"../escape.txt\" points outside the folder it is extracted to"},
      {"inner_dotdot", "zip entry \"a/../../escape.txt\" points outside the folder it is extracted to"},
      {"backslash_dotdot",
       "zip entry \"a\\..\\..\\escape.txt\" points outside the folder it is extracted to"},
      {"absolute", "zip entry \"/tmp/escape.txt\" has an absolute path"},
      {"unc", "zip entry \"\\\\server\\share\\escape.txt\" has an absolute path"},
      {"drive", "zip entry \"C:/escape.txt\" has a drive prefix"},
      {"inner_drive", "zip entry \"sub/c:escape.txt\" has a drive prefix"},
      {"symlink", "zip entry \"link\" is a symbolic link"},
      {"not_utf8", "zip entry name is not valid UTF-8: \"caf\xEF\xBF\xBD.txt\""},
      {"dot_only", "zip entry \".\" has no file name"},
  };
  for (const Case& c : cases) {
    const fs::path folder = case_folder(c.archive);
    auto r = extract_zip(archive_file(c.archive), folder / "work");
    ASSERT_FALSE(r.ok()) << c.archive;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(listing(folder), std::set<std::string>{"work"}) << c.archive;
  }
  EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
}

TEST_F(PackageFiles, DamagedArchiveFailsWithTheReadersText) {
  std::vector<std::uint8_t> bytes = archive("good");
  const fs::path folder = case_folder("damaged");
  const fs::path work = folder / "work";
  std::ofstream(folder / "half.zip", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() / 2));
  auto truncated = extract_zip(folder / "half.zip", work);
  ASSERT_FALSE(truncated.ok());
  EXPECT_FALSE(truncated.error().empty());
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(PackageFiles, ExtractionStopsAtTheSizeBound) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  EXPECT_EQ(extraction_limit(0), 0u);
  EXPECT_EQ(extraction_limit(4096), 409600u);
  const std::uint64_t edge = 4 * kGiB / 100;  // the largest size whose 100 times is within the cap
  EXPECT_EQ(extraction_limit(edge), 100 * edge);
  EXPECT_EQ(extraction_limit(edge + 1), 4 * kGiB);
  EXPECT_EQ(extraction_limit(UINT64_MAX), 4 * kGiB);

  const std::uint64_t zeros_total = 5 + (4u << 20);  // readme.txt, then zeros.bin
  struct Case {
    const char* archive;
    std::optional<std::uint64_t> limit;  // none: the default for the archive's size
    bool fits;
  };
  const Case cases[] = {
      {"zeros", std::nullopt, false},
      {"understated", std::nullopt, false},
      {"zeros", zeros_total, true},
      // readme.txt counts too: the bound is on the whole archive, not each entry.
      {"zeros", zeros_total - 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path work = case_folder("bound" + std::to_string(n++)) / "work";
    const std::vector<std::uint8_t> bytes = archive(c.archive);
    const std::uint64_t limit = c.limit.value_or(100 * bytes.size());
    SCOPED_TRACE(std::string(c.archive) + " within " + std::to_string(limit));
    auto r = extract_zip(archive_file(c.archive), work, c.limit);
    EXPECT_LE(bytes_in(work), limit);
    if (c.fits) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(bytes_in(work), zeros_total);
      continue;
    }
    EXPECT_EQ(r.ok() ? std::string("(extracted whole)") : r.error(),
              "zip entry \"zeros.bin\" takes the extracted size past the limit of " + std::to_string(limit) +
                  " bytes");
  }
}

TEST_F(PackageFiles, InstallerFileIsWrittenOnceAndExecutable) {
  const fs::path folder = case_folder("installer");
  const fs::path work = folder / "work";
  const std::vector<std::uint8_t> bytes{'M', 'Z', 1, 2, 3};
  const fs::path package = folder / "package";
  std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 5);
  auto path = write_installer(work, "Kestravo-0.2.0-installer.exe", package);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, work / "Kestravo-0.2.0-installer.exe");
  EXPECT_EQ(read_bytes(*path), bytes);
  EXPECT_NE(fs::status(*path).permissions() & fs::perms::owner_exec, fs::perms::none);
  auto again = write_installer(work, "Kestravo-0.2.0-installer.exe", package);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("File exists"), std::string::npos) << again.error();
}

TEST_F(PackageFiles, PackageFilesAreWrittenPrivatelyAndGoWithTheirObjectsOrAQuickExit) {
  const fs::path temp = case_folder("downloads");
  std::vector<fs::path> folders;
  {
    auto file = PackageFile::create(temp, "Kestravo-0.2.0-download-");
    ASSERT_TRUE(file.ok()) << file.error();
    for (const char* part : {"ab", "", "cde"}) {
      const std::string_view text(part);
      ASSERT_TRUE(file->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    }
    ASSERT_TRUE(file->close());
    EXPECT_EQ(file->size(), 5u);
    EXPECT_EQ(read_bytes(file->path()), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(file->path(), file->folder() / "package");
    EXPECT_EQ(file->folder().parent_path(), temp);
    EXPECT_EQ(fs::status(file->folder()).permissions() & fs::perms::mask, kv::testing::kPrivateFolderPerms);
    folders.push_back(file->folder());
  }
  EXPECT_FALSE(fs::exists(folders[0]));

  // A quick exit runs no destructors: every folder still held goes all the same.
  auto kept = PackageFile::create(temp, "K-");
  auto moved = PackageFile::create(temp, "K-");
  ASSERT_TRUE(kept && moved);
  PackageFile target = std::move(*moved);
  EXPECT_TRUE(moved->folder().empty());
  for (const PackageFile* file : {&*kept, &target}) EXPECT_TRUE(fs::is_directory(file->folder()));
  // Finished downloads, as at an install's exit (Windows cannot remove a file that is still open).
  ASSERT_TRUE(kept->close() && target.close());
  remove_package_files_now();
  EXPECT_EQ(listing(temp), std::set<std::string>{"work"});

  auto missing = PackageFile::create(temp / "missing", "K-");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
}

// What killed programs leave behind, beside what must stay: folders in use, folders still being
// made, other products' folders, things that only look like folders.
TEST_F(PackageFiles, SweepRemovesOnlyDownloadFoldersWhoseLockIsFree) {
  const fs::path root = case_folder("sweep");
  const fs::path temp = root / "work";
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / std::string(kFolderLockName));
  std::ofstream(outside / "precious") << "keep";

  struct Case {
    const char* name;
    std::vector<const char*> files;  // made inside, "lock" among them or not
    bool removed;
  };
  const std::vector<Case> cases = {
      {"Kestravo-0.1.0-download-Ab3xY9", {"lock", "package"}, true},
      {"Kestravo-1.2.0-beta.1-download-zzzzzz", {"lock"}, true},
      {"Kestravo-0.1.0-download-nolock", {"package"}, false},
      {"Kestravo-0.1.0-download-making", {"lock.new", "package"}, false},
      {"Kestravo-Beta-0.1.0-download-other1", {"lock"}, false},
      {"Other-0.1.0-download-other2", {"lock"}, false},
      {"Kestravo-0.1.0-updater-workin", {"lock"}, false},
      {"Kestravo-0.1.0-download-toolong7", {"lock"}, false},
      {"Kestravo-v0.1.0-download-badver", {"lock"}, false},
  };
  for (const Case& c : cases) {
    fs::create_directory(temp / c.name);
    for (const char* file : c.files) std::ofstream(temp / c.name / file) << file;
  }
  // A file by a folder's name, and links by folders' names: never followed.
  std::ofstream(temp / "Kestravo-0.1.0-download-a1file");
  std::error_code link_error;
  fs::create_directory_symlink(outside, temp / "Kestravo-0.1.0-download-a1link", link_error);
  // Links are no given on Windows (they need a privilege); the rest of the case stands without.
  const bool links = !link_error;
  if (links) {
    fs::create_directory(temp / "Kestravo-0.1.0-download-inside");
    std::ofstream(temp / "Kestravo-0.1.0-download-inside" / std::string(kFolderLockName));
    fs::create_directory_symlink(outside, temp / "Kestravo-0.1.0-download-inside" / "escape");
  } else {
    EXPECT_TRUE(kv::testing::kWindows) << link_error.message();
  }

  // A live download: its lock is held through a handle of its own, and the sweep's second open of
  // the same file in the same process must not get it.
  auto live = PackageFile::create(temp, download_folder_prefix("Kestravo", "0.2.0"));
  ASSERT_TRUE(live.ok()) << live.error();
  EXPECT_EQ(listing(live->folder()), (std::set<std::string>{"lock", "package"}));

  sweep_stale_download_folders(temp, "Kestravo");

  for (const Case& c : cases) EXPECT_EQ(fs::exists(temp / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_regular_file(temp / "Kestravo-0.1.0-download-a1file"));
  if (links) {
    EXPECT_TRUE(fs::is_symlink(temp / "Kestravo-0.1.0-download-a1link"));
    EXPECT_FALSE(fs::exists(temp / "Kestravo-0.1.0-download-inside"));
  }
  EXPECT_EQ(listing(outside), (std::set<std::string>{"lock", "precious"}));
  EXPECT_TRUE(fs::is_directory(live->folder()));
  const std::string_view more = "more";
  EXPECT_TRUE(live->write({reinterpret_cast<const std::uint8_t*>(more.data()), more.size()}));

  // The owner's own steps, then the end a kill gives its lock: kept while held, swept after.
  const fs::path killed = temp / "Kestravo-0.3.0-download-killed";
  fs::create_directory(killed);
  auto lock = FolderLock::create(killed);
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(listing(killed), std::set<std::string>{"lock"});
  EXPECT_FALSE(FolderLock::take(killed).has_value());
  sweep_stale_download_folders(temp, "Kestravo");
  EXPECT_TRUE(fs::exists(killed / "lock"));
  lock->release();
  sweep_stale_download_folders(temp, "Kestravo");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::is_directory(live->folder()));
}

}  // namespace
}  // namespace kv::updater
