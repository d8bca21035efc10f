// Helpers of the asset tests: files, Brotli compression for test tables, PNG decoding.
#pragma once

#include <brotli/encode.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/platform.h"

namespace kv::assets::test {

// Binary mode keeps every byte as stored, including line ends. A file that cannot be opened gives
// an empty string rather than an error, so a caller that needs content must check for it.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string source_path(std::string_view relative) {
  return std::string(KV_SOURCE_DIR) + "/" + std::string(relative);
}

// The loader page as the build must embed it: the source with the web host root filled in.
inline std::string expected_loader_page() {
  std::string page = read_file(source_path("src/assets/web/index.html"));
  const std::string placeholder = "@KESTRAVO_WEB_HOST_ROOT@";
  // Each search starts from the front again, so the loop ends only if the host root does not
  // itself contain the placeholder.
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder)) {
    page.replace(at, placeholder.size(), kv::web_host_root());
  }
  return page;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<std::uint8_t> brotli(std::string_view text) {
  // `size` goes in as the capacity of `out` and comes back as the compressed length, which the
  // final resize trims to.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A PNG decoded to straight 8-bit RGBA; nothing when it does not decode.
inline std::optional<platform::RgbaImage> decode_png(std::string_view png) {
  png_image image;
  // libpng needs the control structure zeroed and its version set before the first read call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The format is set after the header read, which fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it: four bytes per pixel here.
  image.format = PNG_FORMAT_RGBA;
  platform::RgbaImage out{image.width, image.height, {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows. No background is needed because the alpha channel
  // is kept.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// The casts keep bytes from 0x80 up from being sign-extended into the high bits. Bytes 34 12 give
// 0x1234. The caller must ensure that `at + 1` is in range.
inline std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
// PNG stores its numbers high byte first: 00 00 01 00 gives 256.
inline std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct IcoImage {
  // `width_byte` and `height_byte` are the raw directory bytes, where 0 stands for 256 pixels.
  unsigned width_byte = 0, height_byte = 0, planes = 0, bit_count = 0;
  std::string data;
};

// The images of an .ico file in directory order; empty when the file is not well-formed.
inline std::vector<IcoImage> read_ico(std::string_view ico) {
  std::vector<IcoImage> images;
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return {};
  const std::uint32_t count = le16(ico, 4);
  // The count has 16 bits, so this product cannot overflow.
  if (ico.size() < 6 + 16 * count) return {};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, offset 90 and
    // length 20, 20 exceeds the remaining 10 and the whole file is rejected.
    if (offset > ico.size() || length > ico.size() - offset) return {};
    images.push_back({static_cast<unsigned char>(ico[entry]), static_cast<unsigned char>(ico[entry + 1]),
                      le16(ico, entry + 4), le16(ico, entry + 6), std::string(ico.substr(offset, length))});
  }
  return images;
}

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Width, height, bit depth and colour type from a PNG's header chunk.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  unsigned depth = 0, colour_type = 0;
};
inline std::optional<PngHeader> png_header(std::string_view png) {
  // 26 bytes reach through the colour type: signature 8, chunk length 4, chunk type 4, width 4,
  // height 4, depth 1, colour type 1.
  if (png.size() < 26 || !png.starts_with(kPngSignature) || png.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  return PngHeader{be32(png, 16), be32(png, 20), static_cast<unsigned char>(png[24]),
                   static_cast<unsigned char>(png[25])};
}

}  // namespace kv::assets::test
