// Update packages signed with the real minisign tool, and zip packages made with Python's zipfile,
// for the updater's tests and benchmarks.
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

}  // namespace kv::testing
