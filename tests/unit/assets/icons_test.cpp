/*
 * Checks the icon files in the source tree against each other and against what the program embeds.
 * The ICO is split into its PNG images, whose headers, order and total size are verified; its
 * first image is then decoded and compared with the built-in window icon. The last test follows
 * the bundle's list of icons, checks the PNG sizes against the file names and walks the ICNS
 * entries to the end of the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/asset_table.h"
#include "config/config.h"
#include "support.h"

namespace kv::assets {
namespace {

std::string icon_file(std::string_view name) {
  return test::read_file(test::source_path("src/assets/icons/" + std::string(name)));
}

TEST(Icons, IcoHoldsSixPngImagesInOrder) {
  const std::string ico = icon_file("icon.ico");
  const std::vector<test::IcoImage> images = test::read_ico(ico);
  // The order is part of the check: 32 comes first because the window icon is taken from the first
  // image.
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(images.size(), 6u);
  std::size_t payload = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const std::uint32_t size = sizes[i];
    EXPECT_EQ(images[i].width_byte, size % 256);  // 0 stands for 256
    EXPECT_EQ(images[i].height_byte, size % 256);
    EXPECT_EQ(images[i].planes, 1u);
    EXPECT_EQ(images[i].bit_count, 32u);
    const auto header = test::png_header(images[i].data);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, size);
    EXPECT_EQ(header->height, size);
    EXPECT_EQ(header->depth, 8u);
    EXPECT_EQ(header->colour_type, 6u);  // RGBA: 32 bits per pixel
    ASSERT_TRUE(test::decode_png(images[i].data));
    payload += images[i].data.size();
  }
  // A 6-byte header and a 16-byte directory entry per image precede the data, 102 bytes for six
  // images. Any gap or trailing data makes the file larger than this sum.
  EXPECT_EQ(ico.size(), 6 + 16 * images.size() + payload) << "unexpected bytes in the file";
}

// The window icon is the first image of the icon group, decoded; the same bytes are the bundle's
// 32x32.png.
TEST(Icons, WindowIconIsTheFirstIcoImageDecoded) {
  const std::vector<test::IcoImage> images = test::read_ico(icon_file("icon.ico"));
  ASSERT_FALSE(images.empty());
  const auto decoded = test::decode_png(images[0].data);
  ASSERT_TRUE(decoded);

  const platform::RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba, decoded->rgba);
  EXPECT_EQ(images[0].data, icon_file("32x32.png"));

  // Straight alpha, rows from the top: the rounded corner is clear, the frame is the page's
  // dark brown at full strength even where it is partly transparent.
  auto pixel = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const std::uint8_t* frame = pixel(3, 16);
  EXPECT_EQ(frame[3], 255);
  EXPECT_EQ(frame[0], 0x2e);
  EXPECT_EQ(frame[1], 0x1f);
  EXPECT_EQ(frame[2], 0x0a);
  int partly_transparent = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = pixel(x, y);
      // Only partly clear pixels can tell straight from premultiplied alpha. At alpha 128 a
      // premultiplied red of 0x2e (46) would read about 23, far outside the tolerance of 2.
      if (p[3] < 96 || p[3] == 255) continue;
      ++partly_transparent;
      EXPECT_NEAR(p[0], 0x2e, 2) << x << "," << y;
      EXPECT_NEAR(p[1], 0x1f, 2) << x << "," << y;
      EXPECT_NEAR(p[2], 0x0a, 2) << x << "," << y;
    }
  }
  // Without this, the loop above would pass even if it had found no pixel to check.
  EXPECT_GT(partly_transparent, 0);
}

TEST(Icons, BundleFilesMatchTheirNames) {
  const std::vector<std::string> listed = make_app_config().bundle.icon;
  ASSERT_EQ(listed.size(), 5u);
  for (const std::string& path : listed) {
    // The list carries paths such as "icons/32x32.png"; the folder is cut off because icon_file
    // adds its own.
    EXPECT_FALSE(icon_file(path.substr(std::string("icons/").size())).empty()) << path;
  }
  const std::pair<const char*, std::uint32_t> pngs[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : pngs) {
    const auto header = test::png_header(icon_file(name));
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(header->width, size) << name;
    EXPECT_EQ(header->height, size) << name;
    EXPECT_EQ(header->colour_type, 6u) << name;
  }

  // icon.icns: "icns", total length, then (type, length, PNG) entries that fill the file.
  const std::string icns = icon_file("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(test::be32(icns, 4), icns.size());
  std::size_t at = 8, entries = 0;
  while (at + 8 <= icns.size()) {
    const std::uint32_t length = test::be32(icns, at + 4);
    // The length includes the entry's own 8-byte header. A smaller value would underflow the
    // payload length below, and 0 would keep the loop on the same entry forever.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    EXPECT_TRUE(test::png_header(std::string_view(icns).substr(at + 8, length - 8))) << icns.substr(at, 4);
    at += length;
    ++entries;
  }
  // The loop also stops when fewer than 8 bytes remain, so stray bytes at the end show up only
  // here.
  EXPECT_EQ(at, icns.size());
  EXPECT_GE(entries, 5u);
}

}  // namespace
}  // namespace kv::assets
