// Signature verification of a large update package, beside the minisign tool on the same file:
// a pre-hashed ("ED") and a legacy ("Ed") signature, keys and signatures made by minisign. Prints
// one JSON object per kind; the ratio is ours over minisign -V (goal <= 1.0).
//   bench_verify [MiB=100] [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "formats/minisign.h"
#include "support/peers.h"
#include "support/signing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clock is steady, so a change of the system time during a run cannot distort a measurement.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  kv::testing::ScratchDir dir;
  const auto file = dir.path() / "package.bin";
  {
    std::string bytes(mib << 20, '\0');
    // The low byte of a multiplied index fills the package, so every invocation of a given size
    // works on identical content. For i = 1 the shift yields 324027, whose low byte is 187.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    kv::testing::write_file(file, bytes);
  }
  kv::testing::SigningKey key(dir.path(), "bench");

  for (const bool legacy : {false, true}) {
    const std::string signature = key.sign(file, legacy);
    // The tool reads its signature from disk while our verifier takes the returned text, so this
    // path has to name the file that sign() left for the same kind.
    const std::string sig_file = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    std::vector<double> ours, ours_with_read, tool;
    for (int run = 0; run < runs; ++run) {
      auto start = Clock::now();
      const std::string bytes = kv::testing::read_file(file);
      // Two start points feed two figures that share one end: a 0.02 s read followed by a 0.05 s
      // check is recorded as 0.05 in ours and about 0.07 in ours_with_read.
      const auto read_done = Clock::now();
      const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      if (auto ok = kv::formats::minisign::verify(data, signature, key.pubkey()); !ok) {
        std::fprintf(stderr, "verification failed: %s\n", ok.error().c_str());
        return 1;
      }
      ours.push_back(seconds_since(read_done));
      ours_with_read.push_back(seconds_since(start));

      // The tool's time covers starting a shell and the process as well as its own file read, so
      // ratio_with_read is the closer like-for-like figure.
      start = Clock::now();
      const std::string command = "minisign -V -q -p " +
                                  kv::testing::shell_quote(key.public_file().string()) + " -x " +
                                  kv::testing::shell_quote(sig_file) + " -m " +
                                  kv::testing::shell_quote(file.string()) + " >/dev/null";
      if (std::system(command.c_str()) != 0) return 1;
      tool.push_back(seconds_since(start));
    }
    // A median keeps one slow run, such as the first with cold caches, from shifting the result.
    const double a = median(ours), b = median(ours_with_read), t = median(tool);
    std::printf(
        "{\"kind\": \"%s\", \"mib\": %zu, \"verify_s\": %.4f, \"read_and_verify_s\": %.4f, "
        "\"minisign_s\": %.4f, \"ratio\": %.3f, \"ratio_with_read\": %.3f}\n",
        legacy ? "Ed" : "ED", mib, a, b, t, a / t, b / t);
  }
  return 0;
}
