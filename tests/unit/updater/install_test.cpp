// The installer hand-off on a real disk with real zip and Debian packages: what is written where,
// what is started with which arguments, and that the cleanup hook runs before the start and the
// exit after. The Windows and the Linux ways are both tested on every build; the package service
// and the process functions are the platform's, stood in for here.
#include "updater/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/resources.h"
#include "support/peers.h"
#include "support/signing.h"

namespace kv::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A real Debian package, made once.
const std::string& debian_package() {
  // Both statics are built on the first call and live until the process ends, so the returned
  // reference stays valid. The folder is declared first because make_deb writes into it.
  static testing::ScratchDir dir;
  static const std::string bytes = testing::make_deb(dir.path(), "kestravo", "0.2.0");
  return bytes;
}

// Every hook writes to the same journal_, which makes the order between different hooks checkable,
// and keeps its last arguments in the other members. No real program is started and no real exit
// happens. Each test gets a new fixture with a new scratch folder, but a test that loops over
// several packages has to clear the journal itself.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to exist beforehand: folders() iterates over it, and a directory_iterator on a missing
    // path throws.
    fs::create_directories(temp_dir());
    environment_.system = InstallSystem::Windows;
    update_.product_name = "Kestravo";
    update_.version = "0.2.0";
    // The first element is the program itself, as in argv. Only what follows it is handed on, so
    // here just the link should reach the installer.
    update_.args = {"/opt/kestravo/kestravo", "kestravo://open"};
    update_.before_install = [this] { journal_.push_back("cleanup"); };
    environment_.temp_dir = temp_dir();
    // Receives the arguments as a list, while start_installer below gets one finished string. Both
    // write "start" to the journal, so a test tells the two ways apart by looking at args_ or
    // parameters_.
    environment_.start_program = [this](const fs::path& program, const std::vector<std::string>& args) {
      journal_.push_back("start");
      program_ = program;
      args_ = args;
      return Result<void>();
    };
    // Windows: one parameter string, handed to the shell as it is.
    environment_.start_installer = [this](const std::string& program, const std::string& parameters) {
      journal_.push_back("start");
      program_ = program;
      parameters_ = parameters;
      return Result<void>();
    };
    // Records the code and returns, so install_package comes back to the test, which can then
    // inspect what is left on disk.
    environment_.exit_process = [this](int code) { journal_.push_back("exit " + std::to_string(code)); };
  }

  // The package as the download leaves it: a file of its own.
  fs::path package(const std::string& bytes) {
    // The counter gives every call a new file, so the passes of a loop do not overwrite each
    // other. The file lies outside temp_dir(), which keeps it out of what folders() reports.
    const fs::path path = scratch_.path() / ("package-" + std::to_string(++packages_));
    testing::write_file(path, bytes);
    return path;
  }

  fs::path temp_dir() const { return scratch_.path() / "tmp"; }
  // Lists every entry, plain files included. An empty result therefore also rules out a stray file
  // next to the working folder, not just a leftover folder.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp_dir())) out.push_back(entry.path());
    return out;
  }

  testing::ScratchDir scratch_;
  PendingUpdate update_;
  InstallEnvironment environment_;
  std::vector<std::string> journal_;
  fs::path program_;
  std::vector<std::string> args_;
  std::string parameters_;
  int packages_ = 0;
};

TEST_F(Install, ZipStartsItsExecutableWithTheNsisWordsAndTheLinkInQuotes) {
  // The modes are Unix ones: 0100000 marks a regular file and 0755 makes it executable. The
  // content of setup.exe does not start with MZ, so the entry cannot have been picked by the byte
  // check used for bare packages.
  const std::string zip = testing::make_zip(
      scratch_.path(), {{"readme.txt", "notes", 0100644}, {"setup.exe", "#!/bin/sh\n", 0100755}});
  ASSERT_TRUE(install_package(update_, package(zip), environment_));
  EXPECT_EQ(journal_, (std::vector<std::string>{"cleanup", "start", "exit 0"}));
  EXPECT_EQ(program_.filename(), "setup.exe");
  EXPECT_EQ(parameters_, "/P /R /UPDATE /ARGS \"kestravo://open\"");

  // A new private folder in the temporary folder, holding the whole archive.
  const auto made = folders();
  // The folder has to outlive a successful start, because the installer runs from it after this
  // process has ended.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(program_.parent_path(), made[0]);
  const std::string name = made[0].filename().string();
  EXPECT_THAT(name, StartsWith("Kestravo-0.2.0-updater-"));
  // Six characters follow the prefix, so repeated attempts at the same version can each have a
  // folder of their own.
  EXPECT_EQ(name.size(), std::string("Kestravo-0.2.0-updater-").size() + 6);
  EXPECT_EQ(fs::status(made[0]).permissions() & fs::perms::all, testing::kPrivateFolderPerms);
  EXPECT_EQ(testing::read_file(made[0] / "readme.txt"), "notes");
  // The execute bit from the archive entry must survive extraction, otherwise the file could not
  // be started on a system that checks it.
  EXPECT_TRUE((fs::status(program_).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(Install, InstallerPackagesAreWrittenUnderTheirOwnNames) {
  const std::string exe = "MZ\x90 installer";
  // With nothing after the program name, /ARGS is still sent, but with nothing behind it.
  update_.args = {"kestravo"};
  ASSERT_TRUE(install_package(update_, package(exe), environment_));
  EXPECT_EQ(program_.filename(), "Kestravo-0.2.0-installer.exe");
  EXPECT_EQ(testing::read_file(program_), exe);
  EXPECT_EQ(parameters_, "/P /R /UPDATE /ARGS");

  // All eight signature bytes are needed for the Msi kind; the text after them only gives the file
  // a body to compare.
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";
  update_.args = {"kestravo", "--name=A B"};
  update_.installer_args = {"/L*v", "log.txt"};
  // Without a system root the bare program name is used, with one the full path below it. The
  // parameters must be the same both times.
  for (const std::optional<std::string>& root :
       {std::optional<std::string>(), std::optional<std::string>("C:\\Windows")}) {
    environment_.system_root = root;
    ASSERT_TRUE(install_package(update_, package(msi), environment_));
    EXPECT_EQ(program_, root ? "C:\\Windows\\System32\\msiexec.exe" : "msiexec.exe");
    // Everything after the path is fixed, so the path can be cut out from between "/i " and this
    // tail. The three closing quotes are the doubled one that ends the value A B and the one that
    // ends the property.
    const std::string rest =
        " /passive /promptrestart /L*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--name=\"\"A B\"\"\"";
    // Both checks are ASSERTs because the substr below subtracts these lengths, and a shorter
    // string would make the unsigned result wrap. The cut also relies on a temporary path without
    // spaces, since a path with one would arrive in quotes.
    ASSERT_THAT(parameters_, StartsWith("/i "));
    ASSERT_THAT(parameters_, ::testing::EndsWith(rest));
    const std::string path = parameters_.substr(3, parameters_.size() - 3 - rest.size());
    EXPECT_EQ(fs::path(path).filename(), "Kestravo-0.2.0-installer.msi");
    EXPECT_EQ(testing::read_file(path), msi);
  }
}

TEST_F(Install, FailuresStartNothingKeepTheProgramRunningAndLeaveNoFolder) {
  struct Case {
    const char* name;
    std::string package;
    std::string error;
  };
  // The zip rows put a usable setup.exe next to the bad entry where they can, so one bad entry has
  // to reject the whole archive. Mode 0120777 marks a symbolic link, whose content is its target.
  // Expected errors are parts of the message, as the full text may hold paths or sizes.
  const std::vector<Case> cases = {
      {"pdf", "%PDF-1.7\n", "invalid updater binary format"},
      {"one byte", "M", "invalid updater binary format"},
      {"empty", "", "invalid updater binary format"},
      {"zip without installer", testing::make_zip(scratch_.path(), {{"readme.txt", "notes", 0100644}}),
       "binary for the current target not found in the archive"},
      {"zip escaping its folder",
       testing::make_zip(scratch_.path(), {{"setup.exe", "x", 0100755}, {"../evil.exe", "x", 0100755}}),
       "points outside the folder"},
      {"zip with a link", testing::make_zip(scratch_.path(), {{"setup.exe", "/etc/passwd", 0120777}}),
       "symbolic link"},
      // About a KiB of deflated zeros that would write 1 MiB, far past 100 times the archive.
      // What Linux installs is not a Windows package.
      {"Debian package", debian_package(), "invalid updater binary format"},
      {"AppImage", testing::make_appimage("runtime"), "invalid updater binary format"},
      {"zip past the size bound",
       testing::make_zip(scratch_.path(),
                         {{"setup.exe", "x", 0100755}, {"zeros.bin", std::string(1 << 20, '\0'), 0100644}}),
       "zip entry \"zeros.bin\" takes the extracted size past the limit of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.clear();
    auto result = install_package(update_, package(c.package), environment_);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr(c.error));
    // Not even "cleanup" may appear: a package is refused before before_install runs, so the
    // program keeps everything it needs to go on.
    EXPECT_TRUE(journal_.empty());
    EXPECT_TRUE(folders().empty());  // the working folder goes with the failure
  }
  EXPECT_FALSE(fs::exists(temp_dir().parent_path() / "evil.exe"));
}

// Once the cleanup hook has run, the program cannot simply carry on. A failed start is therefore
// not returned as an error: the call succeeds and the process exits with 0. The working folder is
// removed because no installer is left to read it.
TEST_F(Install, StartFailureRemovesTheFolderAndStillEndsTheProcess) {
  environment_.start_installer = [this](const std::string&, const std::string&) -> Result<void> {
    journal_.push_back("start");
    return fail("Exec format error");
  };
  // Two bytes are enough to be taken for an NSIS installer, and nothing here runs them.
  ASSERT_TRUE(install_package(update_, package("MZ"), environment_));
  EXPECT_EQ(journal_, (std::vector<std::string>{"cleanup", "start", "exit 0"}));
  EXPECT_TRUE(folders().empty());
}

// The Linux way: the package service installs a Debian package, an AppImage replaces the running
// one; then the program starts again with its own arguments, each one argv element.
class NativeInstall : public Install {
 protected:
  void SetUp() override {
    // Goes first, because the base sets the system to Windows and fills in its own arguments;
    // called later, it would undo the lines below.
    Install::SetUp();
    environment_.system = InstallSystem::Linux;
    // What is started again after a Debian package. No such file is created, since the start is
    // only recorded.
    environment_.executable = scratch_.path() / "bin" / "kestravo";
    update_.args = {"kestravo", "kestravo://open/item?id=7", "--name=A B"};
    environment_.install_system_package = [this](const fs::path& file) -> Result<void> {
      journal_.push_back("install " + file.filename().string());
      // Read during the call, because the working folder is already removed by the time
      // install_package returns.
      handed_ = testing::read_file(file);
      // Success unless a test has stored a failure in it beforehand.
      return service_result_;
    };
  }

  // A running AppImage of the old version in its own folder, named by the environment.
  fs::path running_appimage() {
    const fs::path image = scratch_.path() / "apps" / "Kestravo.AppImage";
    fs::create_directories(image.parent_path());
    // Writes the old image anew on each call, so every pass of a loop starts from the same state,
    // even after an earlier one replaced the file.
    testing::write_file(image, testing::make_appimage("old"));
    fs::permissions(image, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    environment_.appimage = image;
    return image;
  }

  std::string handed_;
  Result<void> service_result_;
};

// The package is installed before the cleanup hook runs, unlike the other kinds. The service can
// still refuse at that point, and the program must then be able to go on as before.
TEST_F(NativeInstall, DebianPackageGoesToThePackageServiceThenTheProgramStartsAgain) {
  for (const bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "in a zip" : "as it is");
    journal_.clear();
    const std::string bytes =
        zipped ? testing::make_zip(scratch_.path(), {{"notes.txt", "notes", 0100644},
                                                     {"kestravo_0.2.0_all.deb", debian_package(), 0100644}})
               : debian_package();
    ASSERT_TRUE(install_package(update_, package(bytes), environment_));
    // A package from a zip keeps the name of its entry, while a bare one is given a name from
    // product and version.
    const std::string handed = zipped ? "install kestravo_0.2.0_all.deb" : "install Kestravo-0.2.0.deb";
    EXPECT_EQ(journal_, (std::vector<std::string>{handed, "cleanup", "start", "exit 0"}));
    EXPECT_EQ(handed_, debian_package());
    EXPECT_EQ(program_, environment_.executable);
    // The program name is dropped, and "--name=A B" stays one element with its space and without
    // added quotes, since no command line has to be parsed here.
    EXPECT_THAT(args_, ElementsAre("kestravo://open/item?id=7", "--name=A B"));
    EXPECT_TRUE(folders().empty());  // the service has read it
  }
}

TEST_F(NativeInstall, AppImageReplacesTheRunningOneInOneStepThenStarts) {
  for (const bool zipped : {false, true}) {
    SCOPED_TRACE(zipped ? "in a zip" : "as it is");
    journal_.clear();
    const fs::path image = running_appimage();
    const std::string next = testing::make_appimage(zipped ? "new from a zip" : "new");
    const std::string bytes =
        zipped ? testing::make_zip(scratch_.path(), {{"Kestravo.AppImage", next, 0100755}}) : next;
    ASSERT_TRUE(install_package(update_, package(bytes), environment_));
    // No "install" entry: an AppImage never goes through the package service.
    EXPECT_EQ(journal_, (std::vector<std::string>{"cleanup", "start", "exit 0"}));
    EXPECT_EQ(testing::read_file(image), next);
    if (!kv::testing::kWindows) {  // Windows keeps no execute bit
      EXPECT_NE(fs::status(image).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    // The image itself is started, not environment_.executable as after a Debian package.
    EXPECT_EQ(program_, image);
    EXPECT_THAT(args_, ElementsAre("kestravo://open/item?id=7", "--name=A B"));
    std::vector<std::string> beside;
    // A rename works as a single step only within one file system, so a new copy would naturally
    // be prepared next to the image. That makes this folder the place to look for leftovers.
    for (const auto& entry : fs::directory_iterator(image.parent_path()))
      beside.push_back(entry.path().filename().string());
    EXPECT_THAT(beside, ElementsAre("Kestravo.AppImage"));  // no copy left over
    EXPECT_TRUE(folders().empty());
  }
}

TEST_F(NativeInstall, FailuresStartNothingKeepTheProgramRunningAndLeaveNoFolder) {
  const std::string windows =
      "the update is a Windows installer (.exe or .msi), which cannot be installed on Linux";
  struct Case {
    const char* name;
    std::string package;
    // Runs after the common setup of a row and changes one part of it. It may be empty, and
    // calling an empty std::function throws, so the loop tests it first.
    std::function<void()> arrange;
    std::string error;
    // Hooks expected to have run. Only the row where the service refuses has an entry, because
    // that refusal comes from the service itself; the others fail before anything is called.
    std::vector<std::string> journal;
  };
  // A zip with setup.exe gets the Windows message and not "not found", so the archive is searched
  // for foreign installers too. Both AppImage forms, bare and zipped, need the path of a running
  // image, as there is nothing to replace without it.
  const std::vector<Case> cases = {
      {"NSIS installer", "MZ\x90 installer", {}, windows, {}},
      {"Windows Installer package",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package",
       {},
       windows,
       {}},
      {"zip holding a Windows installer",
       testing::make_zip(scratch_.path(),
                         {{"readme.txt", "notes", 0100644}, {"setup.exe", "#!/bin/sh\n", 0100755}}),
       {},
       windows,
       {}},
      {"zip holding nothing to install",
       testing::make_zip(scratch_.path(), {{"readme.txt", "notes", 0100644}}),
       {},
       "binary for the current target not found in the archive",
       {}},
      {"pdf", "%PDF-1.7\n", {}, "invalid updater binary format", {}},
      {"AppImage, not running as one",
       testing::make_appimage("new"),
       [this] { environment_.appimage.reset(); },
       std::string(kNotAnAppImageMessage),
       {}},
      {"zipped AppImage, not running as one",
       testing::make_zip(scratch_.path(), {{"Kestravo.AppImage", testing::make_appimage("new"), 0100755}}),
       [this] { environment_.appimage.reset(); },
       std::string(kNotAnAppImageMessage),
       {}},
      {"AppImage in a folder that is gone",
       testing::make_appimage("new"),
       [this] { environment_.appimage = scratch_.path() / "gone" / "Kestravo.AppImage"; },
       "No such file",
       {}},
      {"package service refuses",
       debian_package(),
       [this] { service_result_ = fail("Failed to obtain authentication."); },
       "Failed to obtain authentication.",
       {"install Kestravo-0.2.0.deb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.clear();
    service_result_ = {};
    // Has to come before arrange, which may clear the image path or point it elsewhere. It also
    // restores the path that an earlier row changed.
    running_appimage();
    if (c.arrange) c.arrange();
    auto result = install_package(update_, package(c.package), environment_);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr(c.error));
    // "cleanup" and "start" are missing from every expected journal, so a failure on Linux also
    // leaves the running program untouched by the hooks.
    EXPECT_EQ(journal_, c.journal);
    EXPECT_TRUE(folders().empty());
  }
  EXPECT_EQ(testing::read_file(scratch_.path() / "apps" / "Kestravo.AppImage"),
            testing::make_appimage("old"));
}

TEST(ResourceCleanup, ClearAllEmptiesEveryTableAndKeepsThem) {
  // Stands in for the random source with a running count: the first bytes are 1, 2, 3 and so on.
  // Ids become repeatable and differ from each other, and returning true reports that the bytes
  // were filled.
  ResourceTables tables([](std::span<std::uint8_t> out) {
    static std::uint8_t next = 0;
    for (auto& b : out) b = ++next;
    return true;
  });
  // The scope below names webview 7, so that webview is opened before anything is added to it.
  tables.open_webview(7);
  const ResourceScope scope{7, "main"};
  auto in_webview = tables.add(scope, std::make_shared<PendingUpdate>());
  auto in_window = tables.window("main")->add(std::make_shared<PendingUpdate>());
  auto in_app = tables.app().add(std::make_shared<PendingUpdate>());
  ASSERT_TRUE(in_webview && in_window && in_app);
  // Takes a shared handle before the tables are cleared, as a command in progress would have.
  auto held = tables.get<PendingUpdate>(scope, *in_webview);
  ASSERT_TRUE(held);

  tables.clear_all();
  for (const ResourceId rid : {*in_webview, *in_window, *in_app})
    EXPECT_EQ(tables.get<PendingUpdate>(scope, rid).error(), invalid_resource_message(rid));
  EXPECT_TRUE(*held);  // what a command still holds stays alive
  // Adding works without opening webview 7 again: clear_all drops the entries but keeps the tables
  // registered.
  EXPECT_TRUE(tables.add(scope, std::make_shared<PendingUpdate>()));
}

}  // namespace
}  // namespace kv::updater
