// The per-user registry layout of the URL scheme, and the registry script an installer imports.
#include "deeplink/registration.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "deeplink/desktop_entry.h"
#include "support/signing.h"

namespace kv::deeplink {
namespace {

TEST(SchemeRegistration, LayoutOfOneScheme) {
  // An empty value name means the key's default value. Windows takes a key for a URL scheme when
  // it has a "URL Protocol" value, even an empty one. The command quotes both the program, whose
  // path contains a space, and "%1", so each stays one argument.
  const std::vector<RegistryValue> expected = {
      {"Software\\Classes\\kestravo", "", "URL:com.kestravo.desktop protocol"},
      {"Software\\Classes\\kestravo", "URL Protocol", ""},
      {"Software\\Classes\\kestravo\\DefaultIcon", "", "C:\\Program Files\\Kestravo\\kestravo.exe,0"},
      {"Software\\Classes\\kestravo\\shell\\open\\command", "",
       "\"C:\\Program Files\\Kestravo\\kestravo.exe\" \"%1\""},
  };
  const auto values =
      scheme_registry_values("kestravo", "com.kestravo.desktop", "C:\\Program Files\\Kestravo\\kestravo.exe");
  EXPECT_EQ(values, expected);
  // The extended-length spelling of the same path must give the same registry values.
  EXPECT_EQ(scheme_registry_values("kestravo", "com.kestravo.desktop",
                                   "\\\\?\\C:\\Program Files\\Kestravo\\kestravo.exe"),
            expected);
}

TEST(SchemeRegistration, ExtendedLengthPrefixIsDroppedWhereThePathAllows) {
  // With "C:\" before it and "\kestravo.exe" after it, the path is 3 + 250 + 13 = 266 characters,
  // over the classic Windows limit of 260.
  const std::string long_dir(250, 'd');
  struct Case {
    std::string in, out;
  };
  // The prefix turns off Windows' own path clean-up. Without it a trailing dot would be stripped,
  // CON would mean a device and ".." would be folded, so those paths would name something else and
  // must keep the prefix. So must a path that is too long and one in the UNC form. A path without
  // the prefix comes back unchanged.
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\jo\\AppData\\Local\\Kestravo\\kestravo.exe",
       "C:\\Users\\jo\\AppData\\Local\\Kestravo\\kestravo.exe"},
      {"C:\\Program Files\\Kestravo\\kestravo.exe", "C:\\Program Files\\Kestravo\\kestravo.exe"},
      {"\\\\?\\C:\\trailing dot.\\kestravo.exe", "\\\\?\\C:\\trailing dot.\\kestravo.exe"},
      {"\\\\?\\C:\\apps\\CON\\kestravo.exe", "\\\\?\\C:\\apps\\CON\\kestravo.exe"},
      {"\\\\?\\C:\\apps\\..\\kestravo.exe", "\\\\?\\C:\\apps\\..\\kestravo.exe"},
      {"\\\\?\\C:\\" + long_dir + "\\kestravo.exe", "\\\\?\\C:\\" + long_dir + "\\kestravo.exe"},
      {"\\\\?\\UNC\\server\\share\\kestravo.exe", "\\\\?\\UNC\\server\\share\\kestravo.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(registry_program_path(c.in), c.out) << c.in;
}

TEST(SchemeRegistration, RegistryScript) {
  const std::vector<std::string> schemes{"kestravo", "kestravo-beta"};
  // The same layout as text for import: a header, CRLF line ends and a blank line between keys,
  // with "@" for the default value. Within a string, backslashes and quotes each get a backslash,
  // so "C:\Apps" in the command becomes \"C:\\Apps. The extended-length prefix is gone here as
  // well.
  EXPECT_EQ(scheme_registration_script(schemes, "com.kestravo.desktop",
                                       "\\\\?\\C:\\Apps\\Kestravo Beta\\kestravo.exe"),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\kestravo]\r\n"
            "@=\"URL:com.kestravo.desktop protocol\"\r\n"
            "\"URL Protocol\"=\"\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\kestravo\\DefaultIcon]\r\n"
            "@=\"C:\\\\Apps\\\\Kestravo Beta\\\\kestravo.exe,0\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\kestravo\\shell\\open\\command]\r\n"
            "@=\"\\\"C:\\\\Apps\\\\Kestravo Beta\\\\kestravo.exe\\\" \\\"%1\\\"\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\kestravo-beta]\r\n"
            "@=\"URL:com.kestravo.desktop protocol\"\r\n"
            "\"URL Protocol\"=\"\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\kestravo-beta\\DefaultIcon]\r\n"
            "@=\"C:\\\\Apps\\\\Kestravo Beta\\\\kestravo.exe,0\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\kestravo-beta\\shell\\open\\command]\r\n"
            "@=\"\\\"C:\\\\Apps\\\\Kestravo Beta\\\\kestravo.exe\\\" \\\"%1\\\"\"\r\n");
}

// Produces one macro that writes the values and one that removes them. Removal names just the top
// key of each scheme, because DeleteRegKey takes the subkeys with it.
TEST(SchemeRegistration, NsisMacros) {
  struct Case {
    std::vector<std::string> schemes;
    std::string identifier;
    std::string expected;
  };
  // $INSTDIR must stay unescaped, since the installer fills it in when it runs. Quotes inside a
  // string are written $\" and a literal dollar $$, so the identifier x$y"z becomes x$$y$\"z. The
  // "%1" passes through as it is.
  const Case cases[] = {
      {{"kestravo"},
       "com.kestravo.desktop",
       "!macro KV_REGISTER_SCHEMES\n"
       "  WriteRegStr HKCU \"Software\\Classes\\kestravo\" \"\" \"URL:com.kestravo.desktop protocol\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\kestravo\" \"URL Protocol\" \"\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\kestravo\\DefaultIcon\" \"\" \"$INSTDIR\\kestravo.exe,0\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\kestravo\\shell\\open\\command\" \"\" "
       "\"$\\\"$INSTDIR\\kestravo.exe$\\\" $\\\"%1$\\\"\"\n"
       "!macroend\n"
       "!macro KV_UNREGISTER_SCHEMES\n"
       "  DeleteRegKey HKCU \"Software\\Classes\\kestravo\"\n"
       "!macroend\n"},
      // What NSIS would read as a variable or the string's end is escaped; two schemes, in order.
      {{"a", "b"},
       "x$y\"z",
       "!macro KV_REGISTER_SCHEMES\n"
       "  WriteRegStr HKCU \"Software\\Classes\\a\" \"\" \"URL:x$$y$\\\"z protocol\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\a\" \"URL Protocol\" \"\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\a\\DefaultIcon\" \"\" \"$INSTDIR\\kestravo.exe,0\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\a\\shell\\open\\command\" \"\" "
       "\"$\\\"$INSTDIR\\kestravo.exe$\\\" $\\\"%1$\\\"\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\b\" \"\" \"URL:x$$y$\\\"z protocol\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\b\" \"URL Protocol\" \"\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\b\\DefaultIcon\" \"\" \"$INSTDIR\\kestravo.exe,0\"\n"
       "  WriteRegStr HKCU \"Software\\Classes\\b\\shell\\open\\command\" \"\" "
       "\"$\\\"$INSTDIR\\kestravo.exe$\\\" $\\\"%1$\\\"\"\n"
       "!macroend\n"
       "!macro KV_UNREGISTER_SCHEMES\n"
       "  DeleteRegKey HKCU \"Software\\Classes\\a\"\n"
       "  DeleteRegKey HKCU \"Software\\Classes\\b\"\n"
       "!macroend\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nsis_registration_script(c.schemes, c.identifier, "kestravo.exe"), c.expected) << c.identifier;
}

// The installer's macros, generated at build time, are this configuration's: its schemes and its
// identifier.
TEST(SchemeRegistration, TheInstallersMacrosFollowTheConfiguration) {
  const AppConfig config = make_app_config();
  const auto package = make_package_metadata();
  ASSERT_TRUE(package);
  // The desktop entry is built here for its list of schemes; the program path passed in plays no
  // part in the comparison.
  const auto entry = desktop_entry_for(config, *package, "kestravo");
  ASSERT_EQ(entry.schemes, std::vector<std::string>{"kestravo"});
  const std::string generated = kv::testing::read_file(KV_NSIS_REGISTRATION_NSH);
  const std::string script = nsis_registration_script(entry.schemes, config.identifier, "kestravo.exe");
  // Must stop the test, because with a shorter file the subtraction below would wrap round and
  // substr would throw.
  ASSERT_GE(generated.size(), script.size());
  // The macros are compared with the end of the file, as the generated file has other text in
  // front of them.
  EXPECT_EQ(generated.substr(generated.size() - script.size()), script);
  // That text must open as an NSIS comment, which a semicolon starts.
  EXPECT_EQ(generated.substr(0, 2), "; ");
}

}  // namespace
}  // namespace kv::deeplink
