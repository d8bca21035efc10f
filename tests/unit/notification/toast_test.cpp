// Toast documents byte for byte, the sound names on both desktops, body markup and the
// development-build rule for the application user model ID.
#include "notification/toast.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "notification/freedesktop.h"
#include "support/system.h"

namespace kv::notification {
namespace {

// The document with the given text elements, template and audio element filled in.
std::string document(std::string_view texts, std::string_view templ, std::string_view audio) {
  // The result is compared as a whole string, so the lines holding nothing but spaces, the space
  // before the first ">" and the missing final newline all count. An empty audio argument still
  // leaves its line of 16 spaces in place.
  return "<toast duration=\"short\" >\n"
         "                <visual>\n"
         "                    <binding template=\"" +
         std::string(templ) +
         "\">\n"
         "                        \n"
         "                        " +
         std::string(texts) +
         "\n"
         "                        \n"
         "                    </binding>\n"
         "                </visual>\n"
         "                " +
         std::string(audio) +
         "\n"
         "                \n"
         "            </toast>";
}

// Covers the three inputs that shape the document: the texts, the sound and the major version.
// Version 6 gets ToastText04, while 7 and 10 get ToastGeneric.
TEST(Toast, DocumentByteForByte) {
  struct Case {
    ToastContent content;
    unsigned os_major;
    std::string expected;
  };
  const std::string silent = "<audio silent=\"true\" />";
  // Absent texts still produce their elements, and the second text element is empty in each row.
  // In the third row both kinds of quotes are escaped, tab and newline stay, and the bell
  // character, which XML 1.0 does not allow, becomes U+FFFD (bytes EF BF BD).
  const Case cases[] = {
      {{"A & B", "x < y", std::nullopt},
       10,
       document("<text id=\"1\">A &amp; B</text><text id=\"2\"></text><text id=\"3\">x &lt; y</text>",
                "ToastGeneric", silent)},
      {{std::nullopt, std::nullopt, "Default"},
       10,
       document("<text id=\"1\"></text><text id=\"2\"></text><text id=\"3\"></text>", "ToastGeneric", "")},
      {{"\"q\" 'a' >", "tab\tnl\nbell\x07", "Mail"},
       6,
       document("<text id=\"1\">&quot;q&quot; &apos;a&apos; &gt;</text><text id=\"2\"></text>"
                "<text id=\"3\">tab\tnl\nbell\xEF\xBF\xBD</text>",
                "ToastText04", "<audio src=\"ms-winsoundevent:Notification.Mail\" />")},
      {{"t", "b", "Alarm10"},
       7,
       document("<text id=\"1\">t</text><text id=\"2\"></text><text id=\"3\">b</text>", "ToastGeneric",
                "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm10\" />")},
  };
  for (const Case& c : cases) EXPECT_EQ(build_toast_xml(c.content, c.os_major), c.expected);
}

// Runs each name through both mappings, so a sound accepted for the toast but not for the
// freedesktop server, or the reverse, fails here.
TEST(Toast, SoundNamesAreExactOnBothDesktops) {
  using Kind = FreedesktopSound::Kind;
  struct Case {
    std::optional<std::string_view> sound;
    std::string_view audio;
    Kind kind;
    // Empty unless kind is Named: silence and the server's default sound carry no name.
    std::string_view name;
  };
  // Absent and "Default" differ: the first asks for silence, the second leaves the choice to the
  // desktop by writing no audio element. Matching is case-sensitive, and numbered variants run
  // from 2 to 10, so "Alarm2" and "Call10" are known while "Alarm1", "Alarm11" and "Call0" are
  // not. An unknown name falls back to silence, so its text, quotes included, never reaches the
  // src attribute.
  const Case cases[] = {
      {std::nullopt, "<audio silent=\"true\" />", Kind::Silent, ""},
      {"Default", "", Kind::ServerDefault, ""},
      {"IM", "<audio src=\"ms-winsoundevent:Notification.IM\" />", Kind::Named, "message-new-instant"},
      {"Mail", "<audio src=\"ms-winsoundevent:Notification.Mail\" />", Kind::Named, "message-new-instant"},
      {"SMS", "<audio src=\"ms-winsoundevent:Notification.SMS\" />", Kind::Named, "message-new-instant"},
      {"Reminder", "<audio src=\"ms-winsoundevent:Notification.Reminder\" />", Kind::Named,
       "alarm-clock-elapsed"},
      {"Alarm", "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm\" />", Kind::Named,
       "alarm-clock-elapsed"},
      {"Alarm2", "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm2\" />", Kind::Named,
       "alarm-clock-elapsed"},
      {"Call", "<audio src=\"ms-winsoundevent:Notification.Looping.Call\" />", Kind::Named,
       "phone-incoming-call"},
      {"Call10", "<audio src=\"ms-winsoundevent:Notification.Looping.Call10\" />", Kind::Named,
       "phone-incoming-call"},
      {"mail", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"default", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"Alarm1", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"Alarm11", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"Call0", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"Looping.Call", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"", "<audio silent=\"true\" />", Kind::Silent, ""},
      {"Mail\" onload=\"x", "<audio silent=\"true\" />", Kind::Silent, ""},
  };
  for (const Case& c : cases) {
    const std::string label(c.sound.value_or("(absent)"));
    EXPECT_EQ(toast_audio_element(c.sound), c.audio) << label;
    const FreedesktopSound fd = freedesktop_sound(c.sound);
    EXPECT_EQ(fd.kind, c.kind) << label;
    EXPECT_EQ(fd.name, c.name) << label;
  }
}

TEST(Toast, FreedesktopBodyAndIcon) {
  // Body markup escapes "&", "<" and ">" and leaves quotes alone, whereas the toast document
  // escapes quotes as well.
  EXPECT_EQ(escape_body_markup("x < y & <b>z</b> \"q\" 'a'"),
            "x &lt; y &amp; &lt;b&gt;z&lt;/b&gt; \"q\" 'a'");
  EXPECT_EQ(escape_body_markup("bad\xFF bell\x07"), "bad\xEF\xBF\xBD bell\xEF\xBF\xBD");
  // The title is plain text: markup stays, controls (NUL included) and broken UTF-8 do not.
  const struct {
    // The NUL row passes its length, 8, because building the string from the literal alone would
    // stop at "cut". Each replaced byte gives one U+FFFD: the escape character is replaced and
    // "[31m" stays as ordinary text, and FF followed by an unfinished C3 gives two.
    std::string title;
    std::string summary;
  } titles[] = {
      {"A & <b>B</b>", "A & <b>B</b>"},
      {std::string("cut\0here", 8), "cut\xEF\xBF\xBDhere"},
      {"bell\x07 esc\x1b[31m", "bell\xEF\xBF\xBD esc\xEF\xBF\xBD[31m"},
      {"tab\tline\nend\r", "tab\tline\nend\r"},
      {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& t : titles) EXPECT_EQ(summary_text(t.title), t.summary) << t.title;

  // The icon: only a regular file that can be read, named by an absolute path.
  const auto folder = testing::make_temp_dir("kv-icon-");
  const auto icon = folder / "k.png";
  // Creates a real, readable file, so the first row can pass and the other rows fail for their own
  // reasons: a missing file, a folder, a device, a relative path, a URL, an empty string or no
  // icon.
  std::ofstream(icon) << "png";
  const std::string file = icon.string();
  const struct {
    std::optional<std::string> icon;
    bool passed;
  } icons[] = {
      {file, !testing::kWindows},  // a Windows path is not absolute in the server's sense
      {(folder / "missing.png").string(), false},
      {folder.string(), false},
      {"/dev/zero", false},
      {"/dev/stdin", false},
      {"/proc/self", false},
      {"icons/k.png", false},
      {"https://example.com/k.png", false},
      {"", false},
      {std::nullopt, false},
  };
  // A rejected icon comes back as an empty string. The optional is dereferenced just for rows
  // marked as passed, so the row without an icon is not touched.
  for (const auto& c : icons)
    EXPECT_EQ(app_icon(c.icon), c.passed ? *c.icon : "") << c.icon.value_or("(none)");
  std::filesystem::remove_all(folder);
}

// The folder's last component decides: "build", or "build-" with something after it, in any letter
// case and with a trailing separator ignored. A configuration folder such as Debug counts when its
// parent is such a folder, so build\Debug matches but kestravo\Debug does not. A build folder
// higher up is not enough, as C:\build\Kestravo shows.
TEST(Toast, DevelopmentBuildFolders) {
  struct Case {
    std::string_view folder;
    bool development;
  };
  const Case cases[] = {
      {"C:\\src\\kestravo\\build", true},
      {"C:\\src\\kestravo\\build\\", true},
      {"C:\\src\\kestravo\\BUILD-release", true},
      {"C:\\src\\kestravo\\build-asan", true},
      {"C:\\src\\kestravo\\build\\Debug", true},
      {"C:\\src\\kestravo\\build-win\\RelWithDebInfo", true},
      {"/home/dev/kestravo/build", true},
      {"build", true},
      {"C:\\Users\\jo\\AppData\\Local\\Kestravo", false},
      {"C:\\Program Files\\Kestravo", false},
      {"C:\\src\\kestravo\\build-", false},
      {"C:\\src\\kestravo\\builds", false},
      {"C:\\src\\kestravo\\build\\tools", false},
      {"C:\\src\\kestravo\\Debug", false},
      {"C:\\build\\Kestravo", false},
      {"", false},
      {"C:\\", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_development_build_folder(c.folder), c.development) << c.folder;
  EXPECT_EQ(app_user_model_id("C:\\Program Files\\Kestravo", "com.kestravo.desktop"), "com.kestravo.desktop");
  // A development folder yields no ID at all. Choosing kFallbackAppUserModelId in its place is
  // left to the caller, and the toast_form test expects that result for the same folder.
  EXPECT_EQ(app_user_model_id("C:\\src\\kestravo\\build", "com.kestravo.desktop"), std::nullopt);
}

}  // namespace
}  // namespace kv::notification
