// Update packages signed with the real minisign tool, zip packages made with Python's zipfile,
// Debian packages made with dpkg-deb and AppImage stand-ins, for the updater's tests and
// benchmarks.
//
//   kv::testing::SigningKey key(dir, "a");       // minisign -G, no password
//   key.pubkey();                                // Base64 of the public-key file, as configured
//   key.sign(dir / "pkg");                       // Base64 of the ".sig" file ("ED", pre-hashed)
//   key.sign(dir / "pkg", /*legacy=*/true);      // "Ed", over the raw bytes
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/base64.h"
#include "support/system.h"

namespace kv::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `text` quoted for /bin/sh.
inline std::string shell_quote(const std::string& text) {
  return sh_quote(text);
}

// Runs a command line of the build machine; aborts when it fails, since nothing after it could be
// meaningful.
inline void run_or_abort(const std::string& command) {
  if (run_host_shell(command) != 0) std::abort();
}

class SigningKey {
 public:
  SigningKey(const std::filesystem::path& dir, const std::string& name)
      : public_(dir / (name + ".pub")), secret_(dir / (name + ".key")) {
    run_or_abort("minisign -G -W -f -p " + shell_quote(host_path(public_)) + " -s " +
                 shell_quote(host_path(secret_)));
  }

  std::string pubkey() const { return formats::base64_encode(read_file(public_)); }
  const std::filesystem::path& public_file() const { return public_; }

  // Signs the file; returns the signature file's text in Base64, as a manifest carries it.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const {
    const auto sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    run_or_abort("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(host_path(secret_)) +
                 " -x " + shell_quote(host_path(sig)) + " -m " + shell_quote(host_path(file)) +
                 " -t 'test package'");
    return formats::base64_encode(read_file(sig));
  }

 private:
  std::filesystem::path public_, secret_;
};

// A zip file made by Python's zipfile: each entry is (name, content, unix mode); a mode of
// 0120777 makes a symbolic link whose target is the content.
inline std::string make_zip(const std::filesystem::path& dir,
                            const std::vector<std::tuple<std::string, std::string, unsigned>>& entries) {
  const auto spec = dir / "zip-spec.txt";
  const auto out = dir / "made.zip";
  {
    std::ofstream f(spec, std::ios::binary);
    for (const auto& [name, content, mode] : entries)
      f << name << '\0' << formats::base64_encode(content) << '\0' << mode << '\0';
  }
  run_or_abort("python3 -c " + shell_quote(R"(
import base64, sys, zipfile
parts = open(sys.argv[1], 'rb').read().split(b'\0')[:-1]
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(0, len(parts), 3):
        info = zipfile.ZipInfo(parts[i].decode('utf-8', 'surrogateescape'))
        info.create_system = 3
        info.external_attr = int(parts[i + 2]) << 16
        info.compress_type = zipfile.ZIP_DEFLATED  # a ZipInfo ignores the archive's default
        z.writestr(info, base64.b64decode(parts[i + 1]))
)") + " " + shell_quote(host_path(spec)) +
               " " + shell_quote(host_path(out)));
  return read_file(out);
}

// A Debian package made by dpkg-deb: the package `name` at `version`, holding one file
// /usr/share/<name>/version with the version in it.
inline std::string make_deb(const std::filesystem::path& dir, const std::string& name,
                            const std::string& version) {
  const auto root = dir / ("deb-root-" + name + "-" + version);
  std::filesystem::create_directories(root / "DEBIAN");
  std::filesystem::create_directories(root / "usr" / "share" / name);
  write_file(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                              "\nArchitecture: all\nMaintainer: Tests <tests@example.com>\n"
                                              "Description: a package for the updater's tests\n");
  write_file(root / "usr" / "share" / name / "version", version + "\n");
  const auto out = dir / (name + "_" + version + "_all.deb");
  // Built from the host's view of the folder, whose modes the Windows side cannot set.
  run_or_abort("chmod -R u=rwX,go=rX " + shell_quote(host_path(root)) +
               " && dpkg-deb --build --root-owner-group " + shell_quote(host_path(root)) + " " +
               shell_quote(host_path(out)));
  return read_file(out);
}

// Stands in for an AppImage: an ELF header with the AppImage mark ("AI", type 2) at offset 8,
// then `payload`. It does not run.
inline std::string make_appimage(const std::string& payload) {
  std::string bytes(
      "\x7f"
      "ELF\x02\x01\x01\x00"
      "AI\x02",
      11);
  bytes.resize(64, '\0');
  return bytes + payload;
}

}  // namespace kv::testing
