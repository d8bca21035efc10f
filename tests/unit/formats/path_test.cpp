// Lexical path operations in the Windows and POSIX styles. Raw strings keep the backslashes
// readable: R"(\\?\C:\a)" is the text \\?\C:\a.
#include "formats/path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kv::formats {
namespace {

// Short names keep the table rows narrow. The style is an argument of each operation, so both sets
// of rules run on any host.
constexpr PathStyle W = PathStyle::Windows;
constexpr PathStyle P = PathStyle::Posix;

const char* name(PathStyle s) {
  return s == W ? "windows" : "posix";
}

// One input and one expected text, shared by several tables. Where expect_result checks the row,
// an expected "!" stands for failure.
struct Case {
  PathStyle style;
  std::string input;
  std::string expected;
};

TEST(PathNormalize, Table) {
  // Trailing separators survive cancelling: "a\..\" reduces to "." and becomes ".\". After a bare
  // drive the separator is dropped, because "C:a\..\" is relative and "C:\" would be the root. A
  // verbatim prefix goes only if plain parsing would read the rest the same way. Names with a
  // trailing dot or space, a "/" or "?" inside, or a device name such as "con", "nul.txt" or
  // "COM9" keep it; "COM10" is no device name and does not.
  const std::vector<Case> cases = {
      // Empty, ".", ".." and paths that cancel out.
      {W, "", ""},
      {W, ".", "."},
      {W, "..", ".."},
      {W, R"(.\)", R"(.\)"},
      {W, "a/..", "."},
      {W, R"(a\..\)", R"(.\)"},
      {W, "./a/./b/.", R"(a\b)"},
      // ".." above the start of a relative path stays; it cannot be resolved lexically.
      {W, "../a", R"(..\a)"},
      {W, R"(a\..\..\b)", R"(..\b)"},
      {W, R"(..\..\a\..)", R"(..\..)"},
      {W, R"(a\b\..\c)", R"(a\c)"},
      // ".." at the root is dropped.
      {W, R"(\..)", R"(\)"},
      {W, R"(C:\..\..\a)", R"(C:\a)"},
      {W, R"(\\server\share\..\x)", R"(\\server\share\x)"},
      // Separators: "/" accepted, repeats collapsed, a trailing one kept once.
      {W, "a//b/", R"(a\b\)"},
      {W, "/", R"(\)"},
      {W, R"(\\)", R"(\)"},
      {W, R"(C:\)", R"(C:\)"},
      {W, "C:/a/", R"(C:\a\)"},
      {W, R"(C:\a\\)", R"(C:\a\)"},
      // Drive-relative paths stay relative to the drive's current directory.
      {W, "C:", "C:"},
      {W, "C:a/./b", R"(C:a\b)"},
      {W, R"(C:a\..)", "C:"},
      {W, R"(C:a\..\)", "C:"},
      {W, R"(C:..\a)", R"(C:..\a)"},
      // UNC and device prefixes are written with "\" and carry their root.
      {W, "//server/share", R"(\\server\share\)"},
      {W, "//server/share/a/../b", R"(\\server\share\b)"},
      {W, R"(\\.\COM1)", R"(\\.\COM1\)"},
      {W, R"(\\server)", R"(\server)"},
      // Only the exact "\\?\" is verbatim; with "/" it is a device path and stays one.
      {W, "//?/C:/a/../b", R"(\\.\C:\b)"},
      // A relative name that starts like a drive keeps its ".\" so it does not become one.
      {W, R"(.\c:\x)", R"(.\c:\x)"},
      {W, "a/../C:x", R"(.\C:x)"},
      // Verbatim drive paths are shortened where the plain form names the same file.
      {W, R"(\\?\C:\a)", R"(C:\a)"},
      {W, R"(\\?\c:\a\..\b\.\c)", R"(c:\b\c)"},
      {W, R"(\\?\C:\)", R"(C:\)"},
      {W, R"(\\?\C:\..)", R"(C:\)"},
      {W, R"(\\?\C:\a\)", R"(C:\a\)"},
      {W, R"(\\?\C:)", R"(\\?\C:)"},
      {W, R"(\\?\C:\a/b)", R"(\\?\C:\a/b)"},
      {W, R"(\\?\C:\a.)", R"(\\?\C:\a.)"},
      {W, R"(\\?\C:\a \b)", R"(\\?\C:\a \b)"},
      {W, R"(\\?\C:\x\con)", R"(\\?\C:\x\con)"},
      {W, R"(\\?\C:\nul.txt)", R"(\\?\C:\nul.txt)"},
      {W, R"(\\?\C:\COM9)", R"(\\?\C:\COM9)"},
      {W, "\\\\?\\C:\\LPT\xC2\xB9", "\\\\?\\C:\\LPT\xC2\xB9"},
      {W, R"(\\?\C:\console\COM10)", R"(C:\console\COM10)"},
      {W, R"(\\?\C:\a?b)", R"(\\?\C:\a?b)"},
      // Only the drive form is shortened; other verbatim forms stay as written.
      {W, R"(\\?\UNC\server\share\a\..\b)", R"(\\?\UNC\server\share\b)"},
      {W, R"(\\?\Volume{x}\a)", R"(\\?\Volume{x}\a)"},
      // POSIX: "/" only, "\" and ":" are ordinary characters.
      {P, "", ""},
      {P, ".", "."},
      {P, "..", ".."},
      {P, "./", "./"},
      {P, "a/../", "./"},
      {P, "../a", "../a"},
      {P, "/..", "/"},
      {P, "/../a/./b/", "/a/b/"},
      {P, "//a//b", "/a/b"},
      {P, R"(a\..)", R"(a\..)"},
      {P, "C:/a/..", "C:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize(c.style, c.input), c.expected) << name(c.style) << " " << c.input;
  }
}

TEST(PathNormalize, VerbatimLongPathIsKept) {
  // The plain form is limited to MAX_PATH; beyond it only the verbatim form reaches the file.
  std::string fits = R"(C:\)" + std::string(255, 'a');                                      // 258 characters
  // MAX_PATH is 260 with the terminating NUL, so 3 + 200 + 1 + 56 = 260 characters no longer fit.
  // The length is spread over two components so that neither exceeds the usual limit of 255 for
  // one name.
  std::string too_long = R"(C:\)" + std::string(200, 'a') + R"(\)" + std::string(56, 'b');  // 260
  // The limit applies to the plain result, not to the input with its four extra prefix characters.
  EXPECT_EQ(normalize(W, R"(\\?\)" + fits), fits);
  EXPECT_EQ(normalize(W, R"(\\?\)" + too_long), R"(\\?\)" + too_long);
}

struct JoinCase {
  PathStyle style;
  std::vector<std::string> paths;
  std::string expected;
};

TEST(PathJoin, Table) {
  // Elements are put together with separators and the whole is then normalised. Empty elements add
  // nothing, and a result with nothing left is ".". A trailing separator is dropped here, unlike
  // in normalize. Since a separator follows each element, "C:" and "a" give the absolute "C:\a".
  // In the POSIX style a final "\" belongs to the name, so "a\" and "b" give "a\/b".
  const std::vector<JoinCase> cases = {
      {W, {}, "."},
      {W, {"", ""}, "."},
      {W, {"a", ".."}, "."},
      {W, {"a", "b/", "c"}, R"(a\b\c)"},
      {W, {"a/", R"(\b\)"}, R"(a\b)"},
      // An absolute element is appended, not substituted.
      {W, {"a", R"(C:\b)"}, R"(a\C:\b)"},
      {W, {"C:", "a"}, R"(C:\a)"},
      {W, {"C:"}, "C:"},
      {W, {".", "C:"}, R"(.\C:)"},
      {W, {R"(\\server\share)", "x"}, R"(\\server\share\x)"},
      {W, {"..", "..", "a"}, R"(..\..\a)"},
      {W, {R"(C:\)", "..", "a"}, R"(C:\a)"},
      {W, {R"(\\?\C:\dir)", "f.txt"}, R"(C:\dir\f.txt)"},
      {P, {}, "."},
      {P, {"a", "/b"}, "a/b"},
      {P, {"/", "..", "a/"}, "/a"},
      {P, {"a", ".."}, "."},
      {P, {"..", "a"}, "../a"},
      {P, {R"(a\)", "b"}, R"(a\/b)"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(join(c.style, c.paths), c.expected)
        << name(c.style) << " " << ::testing::PrintToString(c.paths);
  }
}

// The current directory is passed in, so the results do not depend on where the tests run.
struct ResolveCase {
  PathStyle style;
  std::string cwd;
  std::vector<std::string> paths;
  std::string expected;
};

TEST(PathResolve, Table) {
  // Elements are applied from left to right onto the cwd: "a" then "../b/" on "C:\work\dir" passes
  // through "C:\work\dir\a" and ends at "C:\work\dir\b", without the trailing separator. Drive
  // letters match regardless of case, and "c:sub" keeps the spelling of the cwd's "C:". One drive
  // prefix is read per element; in "C:D:x" the rest, "D:x", is an ordinary name.
  const std::vector<ResolveCase> cases = {
      {W, R"(C:\work\dir)", {}, R"(C:\work\dir)"},
      {W, R"(C:\work\dir)", {"a", "../b/"}, R"(C:\work\dir\b)"},
      {W, R"(C:\work)", {"..", "..", ".."}, R"(C:\)"},
      // An absolute element replaces what came before.
      {W, R"(C:\work)", {"a", R"(D:\x)", "y"}, R"(D:\x\y)"},
      {W, R"(C:\work)", {"//srv/share/a"}, R"(\\srv\share\a)"},
      // A rooted element keeps only the drive.
      {W, R"(C:\work)", {"a", R"(\top)"}, R"(C:\top)"},
      {W, R"(\\srv\share\work)", {R"(\top)"}, R"(\\srv\share\top)"},
      // A drive-relative element: against the cwd on the same drive, else the drive's root.
      {W, R"(C:\work)", {"c:sub"}, R"(C:\work\sub)"},
      {W, R"(C:\work)", {"D:sub"}, R"(D:\sub)"},
      {W, R"(C:\work)", {"D:"}, R"(D:\)"},
      {W, R"(\\?\C:\work)", {"C:sub"}, R"(C:\work\sub)"},
      {W, R"(C:\work)", {"C:D:x"}, R"(C:\work\D:x)"},
      {W, R"(C:\work)", {"D:C:x"}, R"(D:\C:x)"},
      // A verbatim cwd: "." and ".." are applied, since the system takes verbatim paths literally.
      {W, R"(\\?\C:\work\dir)", {"../x/./y"}, R"(C:\work\x\y)"},
      {W, R"(\\?\UNC\srv\share\work)", {"../x"}, R"(\\?\UNC\srv\share\x)"},
      {P, "/home/u", {}, "/home/u"},
      {P, "/home/u", {"a/./b", "../c"}, "/home/u/a/c"},
      {P, "/home/u", {"a", "/etc", "x"}, "/etc/x"},
      {P, "/", {"../../a"}, "/a"},
      {P, "/home/u", {R"(C:\x)"}, R"(/home/u/C:\x)"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(resolve(c.style, c.cwd, c.paths), c.expected)
        << name(c.style) << " " << c.cwd << " " << ::testing::PrintToString(c.paths);
  }
}

TEST(PathAppend, Table) {
  struct AppendCase {
    PathStyle style;
    std::string base, path, expected;
  };
  // Unlike join, append lets an absolute or other-drive path replace the base, and puts no
  // separator after a bare "C:", so the result stays drive-relative. After the verbatim "\\?\C:" a
  // separator is needed. On a verbatim base, "." and ".." in the added path are resolved at once:
  // "\\?\C:\a" with ".\b\..\c" passes through "b", steps back and ends in "c".
  const std::vector<AppendCase> cases = {
      {W, R"(C:\a)", "b", R"(C:\a\b)"},
      {W, R"(C:\a\)", "b", R"(C:\a\b)"},
      {W, "C:", "b", "C:b"},
      {W, R"(C:\a)", R"(\b)", R"(C:\b)"},
      {W, R"(C:\a)", "D:b", "D:b"},
      {W, R"(C:\a)", R"(\\s\h\b)", R"(\\s\h\b)"},
      {W, R"(\\?\C:)", "b", R"(\\?\C:\b)"},
      {W, R"(\\?\C:\a)", R"(.\b\..\c)", R"(\\?\C:\a\c)"},
      {W, R"(\\?\C:\a)", R"(\b)", R"(\\?\C:\b)"},
      {P, "/a", "b", "/a/b"},
      {P, "/a", "/b", "/b"},
      {P, "", "b", "b"},
  };
  for (const AppendCase& c : cases) {
    EXPECT_EQ(append(c.style, c.base, c.path), c.expected)
        << name(c.style) << " " << c.base << " + " << c.path;
  }
}

// Expected "!" marks a failure with the operation's message.
void expect_result(const Result<std::string>& r, const Case& c, std::string_view message) {
  // The ASSERT macros return from this helper only, so a table loop carries on with its next row
  // after a failure. The streamed value() and error() are evaluated just when the check fails,
  // which is when they exist.
  if (c.expected == "!") {
    ASSERT_FALSE(r.ok()) << name(c.style) << " " << c.input << " gave " << r.value();
    EXPECT_EQ(r.error(), message);
  } else {
    ASSERT_TRUE(r.ok()) << name(c.style) << " " << c.input << ": " << r.error();
    EXPECT_EQ(r.value(), c.expected) << name(c.style) << " " << c.input;
  }
}

TEST(PathDirname, Table) {
  // The parent is cut from the text as written, without normalising: "C:/x/y" keeps its "/".
  // Trailing separators and "." are skipped first, so "a\.\b\." loses "b" and gives "a". ".."
  // counts as a normal last component, so "a\.." gives "a". A lone name has an empty parent, which
  // is a success; an empty path, a root or a bare prefix has none and fails.
  const std::vector<Case> cases = {
      {W, "", "!"},
      {W, R"(\)", "!"},
      {W, "/", "!"},
      {W, R"(C:\)", "!"},
      {W, "C:", "!"},
      {W, R"(\\server\share)", "!"},
      {W, R"(\\server\share\)", "!"},
      {W, R"(\\?\C:\)", "!"},
      {W, "a", ""},
      {W, ".", ""},
      {W, "..", ""},
      {W, "./a", "."},
      {W, "C:a", "C:"},
      {W, R"(C:\a)", R"(C:\)"},
      {W, "C:/x/y", "C:/x"},
      {W, R"(a\b\\)", "a"},
      {W, R"(a\.\b\.)", "a"},
      {W, R"(a\..)", "a"},
      {W, R"(\\server\share\a)", R"(\\server\share\)"},
      {W, R"(\\?\C:\a\b)", R"(\\?\C:\a)"},
      {P, "", "!"},
      {P, "/", "!"},
      {P, "//", "!"},
      {P, "a", ""},
      {P, "/a", "/"},
      {P, "//a", "/"},
      {P, "/a/b/", "/a"},
      {P, R"(a\b)", ""},
      {P, "C:", ""},
  };
  for (const Case& c : cases) expect_result(dirname(c.style, c.input), c, "path does not have a parent");
}

TEST(PathExtname, Table) {
  // The extension follows the last dot of the last component. A dot in first place does not count,
  // so ".bashrc" fails while "..a" gives "a". "a." succeeds with an empty extension, which callers
  // can tell from having none. In the POSIX row the whole of "a.b\c" is one name, hence "b\c".
  const std::vector<Case> cases = {
      {W, "file.txt", "txt"},
      {W, "a.tar.gz", "gz"},
      {W, R"(dir.d\file)", "!"},
      {W, ".bashrc", "!"},
      {W, ".bashrc.bak", "bak"},
      {W, "a.", ""},
      {W, "..a", "a"},
      {W, "a.txt/", "txt"},
      {W, "a.txt/.", "txt"},
      {W, "a.txt/..", "!"},
      {W, "..", "!"},
      {W, "", "!"},
      {W, R"(C:\)", "!"},
      {P, "/x/a.b/c", "!"},
      {P, R"(/x/a.b\c)", R"(b\c)"},
      {P, "/", "!"},
  };
  for (const Case& c : cases) expect_result(extname(c.style, c.input), c, "path does not have an extension");
}

TEST(PathBasename, Table) {
  // A path whose last component is ".." has no basename, and neither does one made up of just a
  // prefix, a root or ".". A drive prefix is not part of the name, so "C:a" gives "a".
  const std::vector<Case> cases = {
      {W, R"(dir\file.txt)", "file.txt"},
      {W, "dir/sub/", "sub"},
      {W, "a/.", "a"},
      {W, "C:a", "a"},
      {W, "..", "!"},
      {W, R"(a\..)", "!"},
      {W, ".", "!"},
      {W, "", "!"},
      {W, "C:", "!"},
      {W, R"(C:\)", "!"},
      {W, R"(\\server\share)", "!"},
      {P, "/", "!"},
      {P, "/a/b", "b"},
      {P, R"(a\b)", R"(a\b)"},
  };
  for (const Case& c : cases) expect_result(basename(c.style, c.input), c, "path does not have a basename");
}

TEST(PathBasename, StripsExtensionOnlyWhenItMatches) {
  for (PathStyle s : {W, P}) {
    EXPECT_EQ(basename(s, "dir/file.txt", ".txt").value(), "file") << name(s);
    EXPECT_EQ(basename(s, "dir/file.txt", ".md").value(), "file.txt") << name(s);
    EXPECT_EQ(basename(s, "dir/file.txt", "").value(), "file.txt") << name(s);
    // The extension argument is compared as a plain, case-sensitive suffix and need not begin at a
    // dot, so "le.txt" leaves "fi".
    EXPECT_EQ(basename(s, "dir/file.txt", "le.txt").value(), "fi") << name(s);
    EXPECT_EQ(basename(s, "dir/file.TXT", ".txt").value(), "file.TXT") << name(s);
  }
}

TEST(PathIsAbsolute, Table) {
  struct AbsCase {
    PathStyle style;
    std::string path;
    bool expected;
  };
  // On Windows a path needs both a prefix and a root: "\a" lacks the drive and "C:a" lacks the
  // root. UNC, device and verbatim prefixes bring their own root, so "\\?\C:" counts even without
  // a final separator. "\\server" has no share and is therefore just a rooted path.
  const std::vector<AbsCase> cases = {
      {W, R"(C:\a)", true},     {W, "C:/", true},       {W, R"(\\server\share)", true},
      {W, R"(\\.\COM1)", true}, {W, R"(\\?\C:)", true}, {W, R"(\\?\UNC\s\h\a)", true},
      {W, "C:a", false},        {W, R"(\a)", false},    {W, "/a", false},
      {W, "a", false},          {W, "", false},         {W, R"(\\server)", false},
      {P, "/", true},           {P, "/a", true},        {P, "a", false},
      {P, "", false},           {P, R"(C:\a)", false},  {P, R"(\a)", false},
  };
  for (const AbsCase& c : cases) {
    EXPECT_EQ(is_absolute(c.style, c.path), c.expected) << name(c.style) << " " << c.path;
  }
}

TEST(PathResourceRelative, Table) {
  // The prefix is dropped, a root becomes "_root_" and each ".." becomes "_up_". Nothing cancels
  // out: "C:\x\..\y" gives "_root_\x\_up_\y". Because ".." is replaced and not resolved, the
  // result has no step that could climb out of the directory it is later joined to. "." adds
  // nothing, so "." alone gives an empty result.
  const std::vector<Case> cases = {
      {W, "../a", R"(_up_\a)"},
      {W, R"(C:\x\..\y)", R"(_root_\x\_up_\y)"},
      {W, "/etc/passwd", R"(_root_\etc\passwd)"},
      {W, R"(\\server\share\x)", R"(_root_\x)"},
      {W, R"(\\?\C:\x)", R"(_root_\x)"},
      {W, "C:x/./y", R"(x\y)"},
      {W, ".", ""},
      {W, "", ""},
      // With its own drive dropped, "C:D:\x" must not turn into the drive path "D:\x".
      {W, R"(C:D:\Windows)", R"(.\D:\Windows)"},
      // In a verbatim path "/" is part of a name; the result is a plain path, where it separates.
      {W, R"(\\?\C:\../x/./y)", R"(_root_\_up_\x\y)"},
      {P, "../a", "_up_/a"},
      {P, "/etc/./passwd", "_root_/etc/passwd"},
      {P, "a/b/../..", "a/b/_up_/_up_"},
      {P, R"(C:\x)", R"(C:\x)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource_relative(c.style, c.input), c.expected) << name(c.style) << " " << c.input;
  }
}

TEST(PathResourceRelative, StaysBelowTheDirectory) {
  const std::vector<std::string> hostile = {
      R"(..\..\Windows)",   R"(C:\Windows)",         R"(\Windows)", R"(\\srv\share\x)",
      R"(\\?\C:\x)",        R"(\\.\PhysicalDrive0)", R"(C:D:\x)",   R"(C:D:x)",
      R"(\\?\C:\..\../..)", "//srv/share",           "/etc/passwd", "../../etc",
  };
  // Each text goes through both styles. A Windows path such as "C:\x" is an ordinary file name
  // under POSIX rules and must stay below the directory there too.
  for (PathStyle s : {W, P}) {
    const std::string dir = s == W ? R"(C:\Program Files\App)" : "/opt/app";
    for (const std::string& path : hostile) {
      std::string rel = resource_relative(s, path);
      EXPECT_FALSE(is_absolute(s, rel)) << name(s) << " " << path;
      std::string full = resolve(s, dir, {rel});
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      // "..\..\Windows" ends as "C:\Program Files\App\_up_\_up_\Windows".
      EXPECT_EQ(full.rfind(dir, 0), 0u) << name(s) << " " << path << " -> " << full;
      // Each listed path names something, so the result must lie below the directory and not be
      // the directory itself.
      EXPECT_NE(full, dir) << name(s) << " " << path;
    }
  }
}

// Invariants over many generated paths built from the pieces that interact badly: prefixes,
// drives, dots and both separators. Seeded, so a failure reproduces.
TEST(PathProperties, HoldForGeneratedPaths) {
  const std::vector<std::string> pieces = {
      "a",       ".",          "..",    "/", "\\", "C:",   "d:",  R"(\\)", R"(\\?\)",
      R"(\\.\)", R"(\\?\C:\)", "UNC\\", "?", " ",  ".txt", "con", "x.",    ":"};
  std::mt19937 rng(20261216);
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    // Strings zero to six pieces together without separators, so pieces can merge into new
    // prefixes or names, for example "C:" and "\" into a drive root. The empty path occurs as
    // well.
    for (int n = static_cast<int>(rng() % 7); n > 0; --n) path += pieces[rng() % pieces.size()];
    for (PathStyle s : {W, P}) {
      const std::string dir = s == W ? R"(C:\R)" : "/R";
      std::string norm = normalize(s, path);
      // Normalising twice must change nothing. This catches output that reads differently when
      // parsed again, such as a relative name that turned into a drive.
      ASSERT_EQ(normalize(s, norm), norm) << name(s) << " " << path;
      if (!path.empty()) {
        // Normalising must not turn a relative path into an absolute one or the reverse.
        ASSERT_EQ(is_absolute(s, norm), is_absolute(s, path)) << name(s) << " " << path;
      }
      std::string joined = join(s, {path});
      // Join has the same property: its own result, passed back as a single element, comes out
      // unchanged.
      ASSERT_EQ(join(s, {joined}), joined) << name(s) << " " << path;
      std::string resolved = resolve(s, dir, {path});
      // With an absolute directory the result is absolute whatever the element holds, even one
      // that names another drive without a root.
      ASSERT_TRUE(is_absolute(s, resolved)) << name(s) << " " << path << " -> " << resolved;
      std::string inside = resolve(s, dir, {resource_relative(s, path)});
      // Here the result may equal the directory, since a generated path such as "." has an empty
      // relative form. That is why the prefix alone is checked.
      ASSERT_EQ(inside.rfind(dir, 0), 0u) << name(s) << " " << path << " -> " << inside;
    }
  }
}

// The separator stands between the components of one path, the delimiter between the entries of a
// path list such as PATH. On Windows the delimiter cannot be ":", which is already used by drives.
TEST(PathStyleConstants, SeparatorAndDelimiter) {
  EXPECT_EQ(path_separator(W), '\\');
  EXPECT_EQ(path_delimiter(W), ';');
  EXPECT_EQ(path_separator(P), '/');
  EXPECT_EQ(path_delimiter(P), ':');
}

}  // namespace
}  // namespace kv::formats
