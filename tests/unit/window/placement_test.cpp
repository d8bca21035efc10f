#include "window/placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "double/fake_platform.h"
#include "shell/shell.h"
#include "window/window_manager.h"

namespace kv {
namespace {

TEST(WindowPlacement, CentresTheOuterBoxInTheWorkArea) {
  const WindowEntry entry;  // 1280 x 800, min 900 x 600, centred
  struct Case {
    platform::Monitor monitor;
    platform::FrameExtents frame;
    platform::PhysicalSize inner;
    platform::PhysicalPosition position;
  } cases[] = {
      // (1920 - 1282) / 2 = 319; (1040 - 830) / 2 = 105: the bottom frame does not count.
      {{"a", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}, {1, 1, 30, 1}, {1280, 800}, {319, 105}},
      // Work area offset by a panel on the left and top; scale 2.
      {{"b", {{0, 0}, {3840, 2160}}, {{64, 32}, {3776, 2128}}, 2.0}, {0, 0, 0, 0}, {2560, 1600}, {672, 296}},
      // Work area smaller than the window: negative offsets truncate towards zero.
      {{"c", {{0, 0}, {1024, 768}}, {{0, 0}, {1024, 768}}, 1.0}, {2, 2, 31, 2}, {1280, 800}, {-130, -31}},
  };
  for (const auto& c : cases) {
    const auto p = place_window(entry, c.monitor, c.frame);
    EXPECT_EQ(p.inner, c.inner) << c.monitor.name;
    ASSERT_TRUE(p.position) << c.monitor.name;
    EXPECT_EQ(*p.position, c.position) << c.monitor.name;
    EXPECT_EQ(p.min_inner->width, static_cast<std::uint32_t>(900 * c.monitor.scale_factor));
  }
}

TEST(WindowPlacement, WorkAreaFallsBackToTheMonitorRectangle) {
  const WindowEntry entry;
  platform::Monitor m{"x", {{100, 0}, {1600, 1000}}, {{0, 0}, {0, 0}}, 1.0};
  const auto p = place_window(entry, m, {});
  EXPECT_EQ(*p.position, (platform::PhysicalPosition{100 + 160, 100}));
}

TEST(WindowManager, DataFolderIsCreatedWhenAbsentAndReusedWhenPresent) {
  testing::FakePlatform fake;
  fake.root = std::filesystem::temp_directory_path() / ("kv-data-" + std::to_string(::getpid()));
  std::filesystem::remove_all(fake.root);
  const AppConfig config = make_app_config();
  auto first = WindowManager::data_directory(fake, config, config.windows[0]);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, fake.root / "data" / "com.kestravo.desktop");
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  std::ofstream(*first / "marker") << "kept";
  auto second = WindowManager::data_directory(fake, config, config.windows[0]);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::filesystem::exists(*second / "marker"));

  // A file where the folder should be is an I/O failure, reported with its text.
  std::filesystem::remove_all(fake.root);
  std::filesystem::create_directories(fake.root);
  std::ofstream(fake.root / "data") << "not a folder";
  auto blocked = WindowManager::data_directory(fake, config, config.windows[0]);
  EXPECT_FALSE(blocked);
  std::filesystem::remove_all(fake.root);
}

}  // namespace
}  // namespace kv
