/*
 * Checks the Windows resources at two stages: the generated script as text, then the compiled .res
 * file as bytes. The script test compares version entries with the application configuration. The
 * layout test splits the .res file into resources with `read_res`, then compares icons and
 * manifest with their source files and the version block with fixed values. It needs
 * KV_WINDOWS_RES from the build; without that, a test of the same name fails instead.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/config.h"
#include "support.h"

namespace kv::assets {
namespace {

// The version texts of the resource script follow the configuration.
TEST(WindowsResources, ScriptTextsFollowTheConfiguration) {
  const AppConfig config = make_app_config();
  const std::string rc = test::read_file(KV_WINDOWS_RC);
  ASSERT_FALSE(rc.empty());
  // An `@` left anywhere in the script means a template variable was not filled in.
  EXPECT_EQ(rc.find('@'), std::string::npos) << "unsubstituted variable";

  const std::string& id = config.identifier;
  // Takes the text between the first and last dots. In com.kestravo.desktop these are at 3 and 12,
  // so 8 characters from position 4 give kestravo.
  const std::string company = id.substr(id.find('.') + 1, id.rfind('.') - id.find('.') - 1);
  EXPECT_EQ(company, "kestravo");
  const std::map<std::string, std::string> values = {{"CompanyName", company},
                                                     {"FileDescription", *config.product_name},
                                                     {"FileVersion", *config.version},
                                                     {"ProductName", *config.product_name},
                                                     {"ProductVersion", *config.version}};
  for (const auto& [name, value] : values) {
    // The closing quote and newline are part of the match, so a longer value that merely starts
    // with the expected one does not pass.
    EXPECT_NE(rc.find("VALUE \"" + name + "\", \"" + value + "\"\n"), std::string::npos) << name;
  }
  EXPECT_NE(rc.find("FILEVERSION 0,1,0,0\n"), std::string::npos);
  EXPECT_NE(rc.find("PRODUCTVERSION 0,1,0,0\n"), std::string::npos);
}

#ifdef KV_WINDOWS_RES

// One resource of a compiled .res file.
struct Resource {
  std::uint32_t type = 0, name = 0;  // numeric ids only; named resources are not used here
  std::uint32_t language = 0;
  std::string data;
};

// Walks the entries from the start. A malformed entry discards everything read so far, so the
// caller's count check fails.
std::vector<Resource> read_res(std::string_view res) {
  std::vector<Resource> out;
  std::size_t at = 0;
  while (at + 32 <= res.size()) {
    const std::uint32_t data_size = test::le32(res, at), header_size = test::le32(res, at + 4);
    // The header size includes the two size fields. With a numeric type and name it is 32: 8 for
    // the sizes, 4 for each id and 16 for the fixed fields.
    if (header_size < 32 || at + header_size + data_size > res.size()) return {};
    std::size_t field = at + 8;
    auto ordinal = [&](std::uint32_t& value) {
      // 0xFFFF marks a numeric id, with the value in the next two bytes. Anything else starts a
      // text name, which makes the whole read fail. Success moves `field` on, so type must be read
      // before name.
      if (test::le16(res, field) != 0xFFFF) return false;
      value = test::le16(res, field + 2);
      field += 4;
      return true;
    };
    Resource r;
    if (!ordinal(r.type) || !ordinal(r.name)) return {};
    // The fixed fields start on a four-byte boundary: 16 stays 16, and 18 would become 20.
    field = (field + 3) & ~std::size_t{3};
    r.language = test::le16(res, field + 6);  // after DataVersion and MemoryFlags
    r.data = std::string(res.substr(at + header_size, data_size));
    if (data_size != 0) out.push_back(std::move(r));  // the leading empty entry marks the format
    // Padding between entries is not counted in the data size. A 32-byte header with 5 data bytes
    // ends at 37, so the next entry starts at 40.
    at = (at + header_size + data_size + 3) & ~std::size_t{3};
  }
  return out;
}

// Little-endian UTF-16 of ASCII text, each character followed by a zero byte. Other characters
// would come out wrong.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The compiled resources: icon group 32512 with the six images in order and ids 1 to 6, version
// information 1, manifest 1, all in language 1033.
TEST(WindowsResources, CompiledResourcesHaveTheExpectedLayout) {
  constexpr std::uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
  const std::vector<Resource> resources = read_res(test::read_file(KV_WINDOWS_RES));
  // Six icons, the icon group, the version information and the manifest.
  ASSERT_EQ(resources.size(), 9u);
  for (const Resource& r : resources) EXPECT_EQ(r.language, 1033u) << r.type << "/" << r.name;

  const std::vector<test::IcoImage> images =
      test::read_ico(test::read_file(test::source_path("src/assets/icons/icon.ico")));
  ASSERT_EQ(images.size(), 6u);
  std::map<std::uint32_t, std::string> icons;
  // These point into `resources`, which must stay unchanged while they are in use.
  const Resource* group = nullptr;
  const Resource* version = nullptr;
  const Resource* manifest = nullptr;
  for (const Resource& r : resources) {
    if (r.type == kIcon) icons[r.name] = r.data;
    if (r.type == kGroupIcon && r.name == 32512) group = &r;
    if (r.type == kVersion && r.name == 1) version = &r;
    if (r.type == kManifest && r.name == 1) manifest = &r;
  }
  ASSERT_TRUE(group && version && manifest);

  const std::string& g = group->data;
  // A group entry is an .ico directory entry with its four-byte file offset replaced by a two-byte
  // icon id, hence 14 bytes rather than 16. Six entries after the 6-byte header make 90.
  ASSERT_EQ(g.size(), 6u + 14 * 6);
  EXPECT_EQ(test::le16(g, 2), 1u);
  EXPECT_EQ(test::le16(g, 4), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t e = 6 + 14 * i;
    EXPECT_EQ(static_cast<unsigned char>(g[e]), images[i].width_byte) << i;
    EXPECT_EQ(test::le16(g, e + 6), 32u) << i;
    EXPECT_EQ(test::le32(g, e + 8), images[i].data.size()) << i;
    const std::uint32_t id = test::le16(g, e + 12);
    EXPECT_EQ(id, i + 1);
    // An id with no icon yields an empty string here, so the comparison fails without throwing.
    EXPECT_EQ(icons[id], images[i].data) << i;
  }

  const std::string& v = version->data;
  for (const char* text : {"CompanyName", "kestravo", "FileDescription", "Kestravo", "FileVersion", "0.1.0",
                           "ProductVersion", "000004b0", "Translation"}) {
    // Each text is searched for on its own; this does not prove that a name and its value belong
    // together.
    EXPECT_NE(v.find(utf16(text)), std::string::npos) << text;
  }
  // VS_FIXEDFILEINFO: signature, then file and product version, flags, OS and type.
  const std::size_t fixed = v.find("\xBD\x04\xEF\xFE");
  ASSERT_NE(fixed, std::string::npos);
  // Each half of a version packs two numbers, the first in the high 16 bits: 0.1 is 0x00000001,
  // while 1.2 would be 0x00010002.
  EXPECT_EQ(test::le32(v, fixed + 8), 0x00000001u);  // file version 0.1 . 0.0
  EXPECT_EQ(test::le32(v, fixed + 12), 0x00000000u);
  EXPECT_EQ(test::le32(v, fixed + 16), 0x00000001u);  // product version 0.1 . 0.0
  EXPECT_EQ(test::le32(v, fixed + 20), 0x00000000u);
  EXPECT_EQ(test::le32(v, fixed + 28), 0u);           // flags
  EXPECT_EQ(test::le32(v, fixed + 32), 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(test::le32(v, fixed + 36), 1u);           // VFT_APP

  // The manifest must be embedded byte for byte, so the checks below hold for the source file too.
  EXPECT_EQ(manifest->data, test::read_file(test::source_path("src/assets/windows/app.manifest")));
  EXPECT_NE(manifest->data.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_EQ(manifest->data.find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(manifest->data.find("dpiAware"), std::string::npos);
}

#else

// Without a resource compiler the layout cannot be checked, and a test that quietly disappears
// would read as a pass.
TEST(WindowsResources, CompiledResourcesHaveTheExpectedLayout) {
  FAIL() << "llvm-rc was not found when the build was configured; install llvm (scripts/setup does)";
}

#endif

}  // namespace
}  // namespace kv::assets
