// The Windows system services, on Windows (or wine) itself.
#include "platform/windows/system.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/system.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using namespace windows_desktop;

fs::path environment_folder(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}

TEST(WindowsSystem, QuotedArgumentsComeBackThroughTheSystemSplit) {
  const std::string cases[] = {
      "plain",
      "",
      "two words",
      "tab\there",
      "a\"quote",
      "back\\slash",
      "back\\\\\"quote",
      "trailing\\",
      "trailing space\\",
      "kestravo://open/item?id=7&x=\"y\"",
      "/ARGS",
      "Grüße 日本",
  };
  for (const auto& argument : cases) {
    const std::wstring line = to_wide("program.exe " + quote_argument(argument));
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, 2) << argument;
    EXPECT_EQ(split[1], to_wide(argument)) << argument;
    LocalFree(split);
  }
}

TEST(WindowsSystem, KnownFoldersAreTheUsersOwn) {
  // The shell's folders are the ones the system also names in the environment.
  EXPECT_EQ(known_folder(KnownFolder::LocalData), environment_folder("LOCALAPPDATA"));
  EXPECT_EQ(known_folder(KnownFolder::Cache), environment_folder("LOCALAPPDATA"));
  EXPECT_EQ(known_folder(KnownFolder::Config), environment_folder("APPDATA"));
  EXPECT_EQ(known_folder(KnownFolder::Home), environment_folder("USERPROFILE"));
  for (const auto folder :
       {KnownFolder::Downloads, KnownFolder::Desktop, KnownFolder::Documents, KnownFolder::Pictures,
        KnownFolder::Music, KnownFolder::Videos, KnownFolder::Public, KnownFolder::Templates}) {
    const auto path = known_folder(folder);
    ASSERT_TRUE(path) << static_cast<int>(folder);
    EXPECT_TRUE(path->is_absolute()) << *path;
  }
  EXPECT_EQ(known_folder(KnownFolder::Executable), std::nullopt);
  EXPECT_EQ(known_folder(KnownFolder::Runtime), std::nullopt);

  const auto program = executable_path();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->filename(), "unit_tests.exe");
  EXPECT_EQ(known_folder(KnownFolder::ProgramDirectory), program->parent_path());
  EXPECT_EQ(fs::weakly_canonical(temp_dir()), fs::weakly_canonical(fs::temp_directory_path()));
}

TEST(WindowsSystem, TheSystemsMajorVersionIsRead) {
  // 6 from Windows 7 to 8.1 (wine's default), 10 on Windows 10 and 11.
  const unsigned major = os_major_version();
  EXPECT_TRUE(major == 6 || major == 10) << major;
}

TEST(WindowsSystem, RandomBytesComeFromTheSystem) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(random_bytes({}));
}

TEST(WindowsSystem, StartedProgramGetsItsArgumentsWhole) {
  // This test program again, asked to run nothing and to write its report into a folder whose
  // name has blanks: the report appears only if both arguments arrived whole.
  const auto folder = testing::make_temp_dir("kv start program ");
  const auto report = folder / "report of nothing.json";
  const auto program = executable_path();
  ASSERT_TRUE(program);
  ASSERT_TRUE(
      start_program(*program, {"--gtest_filter=No.SuchTest", "--gtest_output=json:" + report.string()}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(report));

  const auto missing = start_program(folder / "no such program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  std::error_code ignored;  // the child may still hold its report open

  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kv::platform
