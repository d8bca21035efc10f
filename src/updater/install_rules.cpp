/*
 * Works out, from bytes and strings alone, what the installer hand-off needs: the kind of a
 * package, the names for its folder and file, and the installer's command line. The first bytes
 * decide the kind, which is then checked against the system. Each of the two argument builders
 * escapes the program's own arguments for its installer and passes the extra installer arguments
 * on as they are. Their results already carry their quoting, so joining them adds blanks and
 * nothing else. No state is kept between calls.
 */
#include "updater/install_rules.h"

#include <algorithm>
#include <array>

#include "formats/http_text.h"
#include "formats/text.h"

namespace kv::updater {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
  // The size test comes first because std::equal would read past the end of a file shorter than
  // the magic.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// "!<arch>\n", then the first member's 16-byte name field: "debian-binary", padded with blanks (a
// "/" may end the name, as GNU ar writes it).
bool is_debian_package(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kArchive = "!<arch>\n";
  constexpr std::string_view kMember = "debian-binary";
  constexpr std::size_t kNameField = 16;
  if (bytes.size() < kArchive.size() + kNameField) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), kArchive.size() + kNameField);
  if (!text.starts_with(kArchive)) return false;
  std::string_view name = text.substr(kArchive.size());
  if (!name.starts_with(kMember)) return false;
  name.remove_prefix(kMember.size());
  if (name.starts_with('/')) name.remove_prefix(1);
  return name.find_first_not_of(' ') == std::string_view::npos;
}

bool has_any(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// Inserted text is not scanned again, so `to` may itself contain `from`, as when one quote becomes
// four.
std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The backticks are part of the text: 404 gives "`Download request failed with status: 404 Not
// Found`".
std::string download_status_text(long status) {
  std::string_view phrase = formats::reason_phrase(status);
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(phrase.empty() ? "<unknown status code>" : phrase) + "`";
}

Result<PackageKind> detect_package_kind(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::Zip;
  }
  // Any Windows executable counts as Nsis; nothing here looks further into it.
  if (starts_with(bytes, {'M', 'Z'})) return PackageKind::Nsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
  if (is_debian_package(bytes)) return PackageKind::Deb;
  // The size test guards bytes 8 to 10. An ELF file without this mark, such as a plain Linux
  // program, is refused.
  if (starts_with(bytes, {0x7F, 'E', 'L', 'F'}) && bytes.size() >= 11 && bytes[8] == 'A' && bytes[9] == 'I' &&
      bytes[10] == 0x02)
    return PackageKind::AppImage;
  return fail(std::string(kInvalidPackageMessage));
}

// A Zip passes on both systems, since its content is known only after extraction.
Result<void> check_package_kind(PackageKind kind, InstallSystem system) {
  const bool windows_kind = kind == PackageKind::Nsis || kind == PackageKind::Msi;
  const bool linux_kind = kind == PackageKind::Deb || kind == PackageKind::AppImage;
  if (system == InstallSystem::Windows && linux_kind) return fail(std::string(kInvalidPackageMessage));
  if (system == InstallSystem::Linux && windows_kind) return fail(std::string(kWindowsPackageMessage));
  return {};
}

std::string working_folder_prefix(std::string_view product, std::string_view version) {
  return std::string(product) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind) {
  const std::string stem = std::string(product) + "-" + std::string(version);
  switch (kind) {
    case PackageKind::Nsis:
      return stem + "-installer.exe";
    case PackageKind::Msi:
      return stem + "-installer.msi";
    case PackageKind::Deb:
      return stem + ".deb";
    // These kinds get an empty name, so a caller must handle them before asking for one.
    case PackageKind::Zip:
    case PackageKind::AppImage:
      break;
  }
  return {};
}

// Backslashes matter only in front of a quote, so they are counted and doubled there: a\"b becomes
// a\\\"b. A slash also forces quotes, which keeps an own argument like /S from standing bare among
// the installer's switches.
std::string escape_nsis_argument(std::string_view argument) {
  const std::string text = formats::utf8_lossy(argument);
  const bool quote = text.empty() || has_any(text, " \t/");
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// The result goes inside the quoted LAUNCHAPPARGS value, where two quotes stand for one. An empty
// argument is therefore four quotes, which msiexec reads as an empty quoted pair.
std::string escape_launch_argument(std::string_view argument) {
  const std::string text = formats::utf8_lossy(argument);
  if (text.empty()) return "\"\"\"\"";
  if (!has_any(text, " \"")) return text;
  const std::string escaped = replace_all(text, '"', "\"\"\"\"");
  const std::size_t eq = escaped.find('=');
  // For an option only the value is quoted, split at the first equals sign: --name=a b becomes
  // --name=""a b"".
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_mode_words(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return {};
    case InstallMode::Quiet:
      return {"/S", "/R"};
    case InstallMode::Passive:
      break;
  }
  return {"/P", "/R"};
}

std::string msiexec_mode_word(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "/qb+";
    case InstallMode::Quiet:
      return "/quiet";
    case InstallMode::Passive:
      break;
  }
  return "/passive";
}

// Own arguments follow /ARGS directly, and the extra ones come last. Quiet with own argument a b
// and extra /X gives /S /R /UPDATE /ARGS "a b" /X.
std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> own_arguments,
                                        std::span<const std::string> installer_args) {
  std::vector<std::string> out = nsis_mode_words(mode);
  out.push_back("/UPDATE");
  out.push_back("/ARGS");
  for (const std::string& a : own_arguments) out.push_back(escape_nsis_argument(a));
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> msiexec_arguments(InstallMode mode, std::string_view package_path,
                                           std::span<const std::string> own_arguments,
                                           std::span<const std::string> installer_args) {
  std::vector<std::string> out{"/i"};
  // Unquoted, a temporary folder with a blank in its path would split the package path in two.
  out.push_back(has_any(package_path, " \t") ? "\"" + std::string(package_path) + "\""
                                             : std::string(package_path));
  out.push_back(msiexec_mode_word(mode));
  out.push_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> launch;
  for (const std::string& a : own_arguments) launch.push_back(escape_launch_argument(a));
  // The outer quotes keep all own arguments in one property: --name=a b gives
  // LAUNCHAPPARGS="--name=""a b""", and no arguments give an empty value.
  out.push_back("LAUNCHAPPARGS=\"" + join_parameters(launch) + "\"");
  return out;
}

std::string join_parameters(std::span<const std::string> arguments) {
  std::string out;
  for (const std::string& a : arguments) {
    // The first element is recognised by its address, so the loop variable must stay a reference;
    // a copy would put a blank in front.
    if (&a != arguments.data()) out += ' ';
    out += a;
  }
  return out;
}

std::string msiexec_program(std::optional<std::string_view> system_root) {
  // Without a system root the bare name is left to the search path.
  if (!system_root) return "msiexec.exe";
  return std::string(*system_root) + "\\System32\\msiexec.exe";
}

}  // namespace kv::updater
