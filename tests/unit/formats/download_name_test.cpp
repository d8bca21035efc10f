/*
 * Checks the two steps that turn a suggested name into a download path. First the name is reduced
 * to its last component, stripped of control characters and trailing dots or spaces, and limited
 * to 240 bytes. Then a path is chosen in the target directory, adding a number while the caller's
 * predicate says the candidate is taken. The predicate is passed in, so these tests touch no real
 * files.
 */
#include "formats/download_name.h"

#include <gtest/gtest.h>

#include <set>

namespace kv {
namespace {

TEST(DownloadName, KeepsOnlyTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../evil.sh", "evil.sh"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.bat", "evil.bat"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a\nb\x01.txt", "ab.txt"},
      {"name. . ", "name"},
      {".bashrc", ".bashrc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_download_name(in), out) << in;
}

TEST(DownloadName, LongNamesAreShortenedOnACharacterBoundaryKeepingTheExtension) {
  // 2-byte characters, so a cut in the middle of one would be easy to make.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA4";
  // The input is 400 + 4 bytes. With ".pdf" kept, 236 bytes remain for the stem, which is room for
  // 118 whole two-byte characters.
  const std::string shortened = safe_download_name(umlauts + ".pdf");
  EXPECT_LE(shortened.size(), 240u);
  EXPECT_TRUE(shortened.ends_with(".pdf"));
  EXPECT_EQ((shortened.size() - 4) % 2, 0u);  // only whole characters before the extension
  EXPECT_EQ(safe_download_name(std::string(300, 'a')), std::string(240, 'a'));
  EXPECT_EQ(safe_download_name(std::string(240, 'b')), std::string(240, 'b'));
}

TEST(DownloadName, NeverPicksATakenPath) {
  std::set<std::filesystem::path> taken = {"/d/report.pdf", "/d/report (1).pdf", "/d/archive.tar.gz",
                                           "/d/.bashrc", "/d/plain"};
  auto is_taken = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
  EXPECT_EQ(unique_download_path("/d", "fresh.txt", is_taken), "/d/fresh.txt");
  // Numbers are tried upwards from 1, and "(1)" is taken here. The number goes before the
  // extension, with ".tar.gz" kept together, while a leading dot as in ".bashrc" starts no
  // extension.
  EXPECT_EQ(unique_download_path("/d", "report.pdf", is_taken), "/d/report (2).pdf");
  EXPECT_EQ(unique_download_path("/d", "archive.tar.gz", is_taken), "/d/archive (1).tar.gz");
  EXPECT_EQ(unique_download_path("/d", ".bashrc", is_taken), "/d/.bashrc (1)");
  EXPECT_EQ(unique_download_path("/d", "plain", is_taken), "/d/plain (1)");
}

}  // namespace
}  // namespace kv
