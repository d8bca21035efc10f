// Build-time generator: embeds the web assets (Brotli, quality 11) and the default window icon
// (the first image of the .ico, decoded to straight RGBA) into one C++ source file.
//
//   kv_embed_assets --host <web host> --asset <key>=<file> [--asset ...]
//                   --window-icon <icon.ico> --out <file.cpp>
//
// In each asset the placeholder @KESTRAVO_WEB_HOST_ROOT@ becomes "https://<web host>".
#include <brotli/encode.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kHostPlaceholder = "@KESTRAVO_WEB_HOST_ROOT@";
constexpr std::uint32_t kIconSize = 32;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "kv_embed_assets: " << message << "\n";
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host lands inside a script string of the page; allow only what a host (with port) has.
bool plausible_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::string substitute_host(std::string text, const std::string& root) {
  for (std::size_t at = text.find(kHostPlaceholder); at != std::string::npos;
       at = text.find(kHostPlaceholder, at + root.size())) {
    text.replace(at, kHostPlaceholder.size(), root);
  }
  return text;
}

std::vector<std::uint8_t> brotli(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) die("input too large to compress");
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data())) {
    die("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The first image of an .ico file, which must be a 32 x 32 PNG, as straight RGBA.
std::vector<std::uint8_t> first_ico_image_rgba(const std::string& path) {
  const std::string ico = read_file(path);
  if (ico.size() < 6 + 16 || ico[0] != 0 || ico[1] != 0 || ico[2] != 1 || ico[3] != 0 ||
      (ico[4] == 0 && ico[5] == 0)) {
    die(path + ": not an icon file");
  }
  const std::uint32_t length = le32(ico, 6 + 8), offset = le32(ico, 6 + 12);
  if (offset > ico.size() || length > ico.size() - offset) die(path + ": image out of range");

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, ico.data() + offset, length)) {
    die(path + ": first image is not a PNG: " + image.message);
  }
  if (image.width != kIconSize || image.height != kIconSize) {
    png_image_free(&image);
    die(path + ": first image is not 32 x 32");
  }
  image.format = PNG_FORMAT_RGBA;  // 8 bits per channel, alpha not premultiplied
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    die(path + ": cannot decode the first image: " + image.message);
  }
  return rgba;
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, icon_path, out_path;
  std::vector<std::pair<std::string, std::string>> assets;  // key, file
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--host") {
      host = value;
    } else if (flag == "--window-icon") {
      icon_path = value;
    } else if (flag == "--out") {
      out_path = value;
    } else if (flag == "--asset") {
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos || value.empty() || value[0] != '/') die("bad --asset " + value);
      assets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      die("unknown argument " + std::string(flag));
    }
  }
  if (argc % 2 == 0 || out_path.empty() || icon_path.empty() || assets.empty()) {
    die("usage: --host H --asset KEY=FILE... --window-icon ICO --out FILE");
  }
  if (!plausible_host(host)) die("the web host '" + host + "' is not a host name");
  const std::string root = "https://" + host;

  std::ostringstream code;
  code << "// Generated by kv_embed_assets at build time; do not edit.\n"
          "#include <iterator>\n\n"
          "#include \"config/asset_table.h\"\n\n"
          "namespace kv::assets {\n\nnamespace {\n\n";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const std::string page = substitute_host(read_file(assets[i].second), root);
    const std::vector<std::uint8_t> compressed = brotli(page);
    std::cout << assets[i].first << ": " << page.size() << " bytes, " << compressed.size() << " compressed\n";
    names.push_back("kAsset" + std::to_string(i));
    code << "// " << assets[i].first << ", " << page.size() << " bytes before compression\n"
         << "constexpr std::uint8_t " << names.back() << "[] = {";
    write_bytes(code, compressed);
    code << "};\n\n";
  }
  code << "// " << kIconSize << " x " << kIconSize << " straight RGBA, rows top to bottom\n"
       << "constexpr std::uint8_t kWindowIcon[] = {";
  write_bytes(code, first_ico_image_rgba(icon_path));
  code << "};\n\n}  // namespace\n\n"
          "const AssetTable& embedded_assets() {\n"
          "  static const AssetTable table({\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    code << "      {\"" << assets[i].first << "\", " << names[i] << "},\n";
  }
  code << "  });\n  return table;\n}\n\n"
          "platform::RgbaImage default_window_icon() {\n"
          "  return platform::RgbaImage{"
       << kIconSize << ", " << kIconSize
       << ", {std::begin(kWindowIcon), std::end(kWindowIcon)}};\n}\n\n"
          "}  // namespace kv::assets\n";

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << code.str();
  if (!out.flush()) die("cannot write " + out_path);
  return 0;
}
