// The download and install rules: Content-Length, status text, package kinds, names, and the
// installer's command-line escaping.
#include "updater/install_rules.h"

#include <gtest/gtest.h>

#include "formats/http_text.h"
#include "formats/utf16.h"

namespace kv::updater {
namespace {

// Accepted text is an optional single "+" and then ASCII digits, with a value that fits 64 bits.
// The largest is 2^64-1; one more gives nullopt instead of wrapping to 0. A bad header is also
// nullopt and never 0, because "0" is a valid length of its own.
TEST(DownloadRules, ContentLength) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1\t2", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // fullwidth digit one
  };
  for (const Case& c : cases) EXPECT_EQ(formats::parse_content_length(c.value), c.length) << c.value;
}

// The backticks belong to the message. A code without a known reason still gives a full sentence:
// 599 and 0 carry "<unknown status code>", while reason_phrase itself answers 306 with an empty
// string, so its callers have to handle the empty case.
TEST(DownloadRules, StatusTextUsesOneReasonTable) {
  EXPECT_EQ(download_status_text(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_text(500), "`Download request failed with status: 500 Internal Server Error`");
  EXPECT_EQ(download_status_text(308), "`Download request failed with status: 308 Permanent Redirect`");
  EXPECT_EQ(download_status_text(599), "`Download request failed with status: 599 <unknown status code>`");
  EXPECT_EQ(download_status_text(0), "`Download request failed with status: 0 <unknown status code>`");
  EXPECT_EQ(formats::reason_phrase(100), "Continue");
  EXPECT_EQ(formats::reason_phrase(511), "Network Authentication Required");
  EXPECT_EQ(formats::reason_phrase(306), "");
}

// The kind is read from content alone, with no file name involved. A Debian package needs 24
// bytes: the 8-byte ar signature and the whole 16-byte name field, padded with spaces, with or
// without a "/" after the name. A zip may start with any of three PK signatures, or with PK00
// followed by a complete PK 03 04. Two bytes are enough for Nsis, while Msi needs all eight.
TEST(InstallRules, PackageKindFromFirstBytes) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes bytes;
    std::optional<PackageKind> kind;
  };
  const auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  // Puts a and i at offsets 8 and 9 and type at offset 10. An image must therefore have at least
  // 11 bytes; the ten-byte row further down stops just before type and is refused.
  const auto elf = [](std::uint8_t a, std::uint8_t i, std::uint8_t type) {
    return Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, a, i, type, 0};
  };
  const Case cases[] = {
      {text("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n"), PackageKind::Deb},
      {text("!<arch>\ndebian-binary/  "), PackageKind::Deb},
      {text("!<arch>\ndebian-binary   "), PackageKind::Deb},
      {text("!<arch>\ndebian-binary  "), std::nullopt},  // the name field cut short
      {text("!<arch>\ndebian-binaryx  "), std::nullopt},
      {text("!<arch>\ncontrol.tar.gz  "), std::nullopt},  // an ar archive, not a package
      {elf('A', 'I', 0x02), PackageKind::AppImage},
      {elf('A', 'I', 0x01), std::nullopt},  // the older kind of image
      {elf(0, 0, 0), std::nullopt},         // a plain program
      {Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'A', 'I'}, std::nullopt},
      {{0x50, 0x4B, 0x03, 0x04, 0x14}, PackageKind::Zip},
      {{0x50, 0x4B, 0x05, 0x06}, PackageKind::Zip},
      {{0x50, 0x4B, 0x07, 0x08}, PackageKind::Zip},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, PackageKind::Zip},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, std::nullopt},
      {{0x50, 0x4B}, std::nullopt},
      {{0x50, 0x4B, 0x01, 0x02}, std::nullopt},
      {{'M', 'Z'}, PackageKind::Nsis},
      {{'M', 'Z', 0x90, 0x00}, PackageKind::Nsis},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00}, PackageKind::Msi},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
      {{'%', 'P', 'D', 'F', '-', '1', '.', '7'}, std::nullopt},
      {{'M'}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = detect_package_kind(cases[i].bytes);
    if (cases[i].kind) {
      // ASSERT, not EXPECT: the next line dereferences the result, which holds a kind only on
      // success. The index identifies the row, since the raw bytes would be hard to read in a
      // failure message.
      ASSERT_TRUE(r.ok()) << "case " << i;
      EXPECT_EQ(*r, *cases[i].kind) << "case " << i;
    } else {
      ASSERT_FALSE(r.ok()) << "case " << i;
      EXPECT_EQ(r.error(), "invalid updater binary format");
    }
  }
}

// Zip passes on both systems because it is only a container; what it holds is judged once it is
// opened. Linux names the reason when it refuses a Windows installer, whereas Windows gives Linux
// packages the same message as unrecognised bytes.
TEST(InstallRules, EachSystemInstallsItsOwnKinds) {
  const std::string windows_only =
      "the update is a Windows installer (.exe or .msi), which cannot be installed on Linux";
  struct Case {
    PackageKind kind;
    std::string on_windows, on_linux;  // empty: installed
  };
  const Case cases[] = {
      {PackageKind::Zip, "", ""},
      {PackageKind::Nsis, "", windows_only},
      {PackageKind::Msi, "", windows_only},
      {PackageKind::Deb, "invalid updater binary format", ""},
      {PackageKind::AppImage, "invalid updater binary format", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    for (const auto& [system, expected] :
         {std::pair(InstallSystem::Windows, c.on_windows), std::pair(InstallSystem::Linux, c.on_linux)}) {
      auto accepted = check_package_kind(c.kind, system);
      // Success is mapped to an empty string, so one comparison covers both outcomes and error()
      // is read only after a refusal.
      EXPECT_EQ(accepted ? std::string() : accepted.error(), expected);
    }
  }
}

// The folder prefix ends in "-" because a random suffix is appended to it. The version goes in
// unchanged, pre-release part included. An AppImage has no file name here, as it takes the place
// of the image that is already running.
TEST(InstallRules, Names) {
  EXPECT_EQ(working_folder_prefix("Kestravo", "0.2.0"), "Kestravo-0.2.0-updater-");
  EXPECT_EQ(installer_file_name("Kestravo", "0.2.0", PackageKind::Nsis), "Kestravo-0.2.0-installer.exe");
  EXPECT_EQ(installer_file_name("Kestravo", "1.0.0-rc.1", PackageKind::Msi),
            "Kestravo-1.0.0-rc.1-installer.msi");
  EXPECT_EQ(installer_file_name("Kestravo", "0.2.0", PackageKind::Deb), "Kestravo-0.2.0.deb");
  EXPECT_EQ(installer_file_name("Kestravo", "0.2.0", PackageKind::AppImage), "");
}

// Quotes go around an argument that is empty or holds a space, a tab or a "/"; a double quote
// inside is escaped but does not by itself cause quoting. With n backslashes before a double
// quote, 2n+1 are written. With n at the end of a quoted argument, 2n are written, so that the
// closing quote is not escaped: two become four.
TEST(InstallRules, NsisArgumentEscaping) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"kestravo://open", "\"kestravo://open\""},
      {"a\"b", "a\\\"b"},
      {"plain", "plain"},
      {"", "\"\""},
      {" ", "\" \""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"/flag", "\"/flag\""},
      {"a\\\"b", "a\\\\\\\"b"},                // n=1 backslash before a quote: 3
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},          // n=2: 5
      {"a\\b", "a\\b"},                        // backslashes elsewhere stay single
      {"C:\\dir\\", "C:\\dir\\"},              // unquoted: trailing backslashes stay
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // quoted: doubled before the closing quote
      {"x y\\\\", "\"x y\\\\\\\\\""},
      {"say \"hi\" /x", "\"say \\\"hi\\\" /x\""},
      {"--name=A B", "\"--name=A B\""},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_nsis_argument(c.in), c.out) << c.in;
}

// These arguments end up inside LAUNCHAPPARGS="...", so every quote meant for the program has to
// be doubled. The wrapping quotes become two each and a quote within the text becomes four, which
// is why -x="q" has six on each side of q. Only an empty text, a space or a quote causes wrapping;
// a tab or a "/" does not.
TEST(InstallRules, LaunchArgumentEscaping) {
  struct Case {
    std::string_view in, out;
  };
  // For an argument that starts with "-" and has an "=", just the part after the first "=" is
  // wrapped, so the option name stays bare. The last row is a surrogate written as three UTF-8
  // bytes; each byte is invalid and becomes its own replacement character.
  const Case cases[] = {
      {"--name=A B", "--name=\"\"A B\"\""},
      {"kestravo://open", "kestravo://open"},
      {"", "\"\"\"\""},
      {" ", "\"\" \"\""},
      {"a b", "\"\"a b\"\""},
      {"tab\tonly", "tab\tonly"},
      {"/x", "/x"},
      {"a\"b", "\"\"a\"\"\"\"b\"\""},
      {"-x=\"q\"", "-x=\"\"\"\"\"\"q\"\"\"\"\"\""},
      {"-flag value", "\"\"-flag value\"\""},  // a leading "-" without "="
      {"-a=b=c d", "-a=\"\"b=c d\"\""},        // split at the first "="
      {"C:\\my dir\\", "\"\"C:\\my dir\\\"\""},
      {"x\xED\xA0\x80 y", "\"\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD y\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_launch_argument(c.in), c.out) << c.in;
}

TEST(InstallRules, UnpairedSurrogatesBecomeReplacementCharacters) {
  // The space ends the hex escape. A letter b directly after D800 would be read as one more hex
  // digit.
  const std::u16string lone_high = u"a\xD800 b";
  const std::u16string lone_low = u"\xDC00";
  const std::u16string pair = u"\xD83D\xDE00";  // U+1F600
  EXPECT_EQ(formats::utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD b");
  // Conversion runs first, so the escaper sees valid UTF-8. One lone UTF-16 half gives one
  // replacement character, unlike the three that its UTF-8 byte form gives above.
  EXPECT_EQ(escape_nsis_argument(formats::utf16_to_utf8_lossy(lone_high)), "\"a\xEF\xBF\xBD b\"");
  EXPECT_EQ(escape_launch_argument(formats::utf16_to_utf8_lossy(lone_low)), "\xEF\xBF\xBD");
  EXPECT_EQ(formats::utf16_to_utf8_lossy(pair), "\U0001F600");
  // Both halves are present but in the wrong order, so they do not combine and each is replaced
  // separately.
  EXPECT_EQ(formats::utf16_to_utf8_lossy(u"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(formats::utf16_to_utf8_lossy(u"\u00E9\u6F22"), "\u00E9\u6F22");
}

// Launch arguments are escaped, but the extra installer arguments are passed as they are: /D=C:\x
// stays unquoted although the escaper would quote it for its "/". For NSIS the extras come last,
// after /ARGS; for msiexec they come before the AUTOLAUNCHAPP property.
TEST(InstallRules, ArgumentLists) {
  const std::vector<std::string> none;
  const std::vector<std::string> link{"kestravo://open"};
  const std::vector<std::string> extra{"/D=C:\\x", "--flag"};
  EXPECT_EQ(join_parameters(nsis_arguments(InstallMode::Passive, none, none)), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(join_parameters(nsis_arguments(InstallMode::Passive, link, none)),
            "/P /R /UPDATE /ARGS \"kestravo://open\"");
  EXPECT_EQ(join_parameters(nsis_arguments(InstallMode::Quiet, link, extra)),
            "/S /R /UPDATE /ARGS \"kestravo://open\" /D=C:\\x --flag");
  // BasicUi has no mode switch for NSIS and also drops /R.
  EXPECT_EQ(join_parameters(nsis_arguments(InstallMode::BasicUi, none, none)), "/UPDATE /ARGS");

  EXPECT_EQ(
      join_parameters(msiexec_arguments(InstallMode::Passive, "C:\\Temp\\K-0.2.0-installer.msi", link, none)),
      "/i C:\\Temp\\K-0.2.0-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
      "LAUNCHAPPARGS=\"kestravo://open\"");
  // The path is quoted only because it contains a space. The five quotes at the end are four for
  // the empty second argument and one that closes the property.
  EXPECT_EQ(join_parameters(msiexec_arguments(InstallMode::BasicUi, "C:\\Users\\Jo Ann\\Temp\\k.msi",
                                              std::vector<std::string>{"--name=A B", ""}, extra)),
            "/i \"C:\\Users\\Jo Ann\\Temp\\k.msi\" /qb+ /promptrestart /D=C:\\x --flag AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--name=\"\"A B\"\" \"\"\"\"\"");
  // Without launch arguments the property is still written, with an empty quoted value.
  EXPECT_EQ(join_parameters(msiexec_arguments(InstallMode::Quiet, "k.msi", none, none)),
            "/i k.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");

  EXPECT_EQ(msiexec_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
}

}  // namespace
}  // namespace kv::updater
