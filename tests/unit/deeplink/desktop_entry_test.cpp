// The desktop entry that installation writes: the configured values, and program paths that must
// stay one argument whatever characters they hold.
#include "deeplink/desktop_entry.h"

#include <gtest/gtest.h>

namespace kv::deeplink {
namespace {

// Compares the complete text, so the order of the lines and the final newline count too. The "%u"
// after the program is where the desktop puts the URL being opened.
TEST(DesktopEntry, OfTheConfiguration) {
  const auto entry =
      desktop_entry_for(make_app_config(), make_package_metadata().value(), "/usr/bin/kestravo");
  EXPECT_EQ(desktop_entry_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Kestravo\n"
            "Comment=Kestravo Desktop App\n"
            "Exec=/usr/bin/kestravo %u\n"
            "Icon=kestravo\n"
            "Terminal=false\n"
            "StartupNotify=true\n"
            "MimeType=x-scheme-handler/kestravo;\n"
            "Categories=Network;\n");
}

TEST(DesktopEntry, ProgramPathStaysOneArgument) {
  // Two layers of escaping apply. Inside quotes, a quote, dollar, backtick or backslash first gets
  // a backslash, and then each backslash is doubled for the file format. A single backslash
  // therefore ends up as four, and a quote as two backslashes and a quote. A line break passes
  // through the second layer alone and becomes \n.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/Kestravo App/kestravo", R"(Exec="/opt/Kestravo App/kestravo" %u)"},
      {"/opt/100%/kestravo", "Exec=/opt/100%%/kestravo %u"},  // no field code can appear
      {"/opt/a\"b$c`d/kestravo", R"(Exec="/opt/a\\"b\\$c\\`d/kestravo" %u)"},
      {"/opt/back\\slash/kestravo", R"(Exec="/opt/back\\\\slash/kestravo" %u)"},
      {"/opt/x;y/kestravo", R"(Exec="/opt/x;y/kestravo" %u)"},
      {"/opt/line\nbreak/kestravo", R"(Exec="/opt/line\nbreak/kestravo" %u)"},
  };
  for (const auto& [path, line] : cases) {
    DesktopEntry entry;
    entry.exec = path;
    const auto text = desktop_entry_text(entry);
    // The newlines on both sides make this match a whole line, so anything extra before or after
    // it fails.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << path << "\n" << text;
  }
}

TEST(DesktopEntry, EveryConfiguredSchemeAndEscapedNames) {
  AppConfig config = make_app_config();
  // A leading space is written as \s so that it isn't lost when the file is read, and a tab as \t;
  // the text between needs no change.
  config.product_name = " Kestravo\tNext";
  // The schemes are spread over two entries and must come out as one list, in order, each followed
  // by a semicolon.
  config.plugins["deep-link"] = Json{
      {"desktop", Json::array({Json{{"schemes", {"kestravo", "kv"}}}, Json{{"schemes", {"kestravo-dev"}}}})}};
  const auto text =
      desktop_entry_text(desktop_entry_for(config, make_package_metadata().value(), "/usr/bin/kestravo"));
  EXPECT_NE(text.find("\nName=\\sKestravo\\tNext\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("\nMimeType=x-scheme-handler/kestravo;x-scheme-handler/kv;x-scheme-handler/kestravo-dev;\n"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace kv::deeplink
