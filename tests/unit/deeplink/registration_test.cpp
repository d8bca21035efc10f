// The per-user registry layout of the URL scheme, and the registry script an installer imports.
#include "deeplink/registration.h"

#include <gtest/gtest.h>

namespace kv::deeplink {
namespace {

TEST(SchemeRegistration, LayoutOfOneScheme) {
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
  EXPECT_EQ(scheme_registry_values("kestravo", "com.kestravo.desktop",
                                   "\\\\?\\C:\\Program Files\\Kestravo\\kestravo.exe"),
            expected);
}

TEST(SchemeRegistration, ExtendedLengthPrefixIsDroppedWhereThePathAllows) {
  const std::string long_dir(250, 'd');
  struct Case {
    std::string in, out;
  };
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

}  // namespace
}  // namespace kv::deeplink
