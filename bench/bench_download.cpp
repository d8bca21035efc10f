// Download of a large update package from a loopback HTTP server, with every progress message
// delivered to a listener in the page, beside curl fetching the same URL to /dev/null. Also the
// peak resident memory above the idle program (the package goes to a file). Goal: the download
// takes at most 1.2 times curl's time; each download is compared with a curl run right before it.
// Runs under a display (xvfb-run); prints one JSON object.
//   bench_download [MiB=100] [runs=3]
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_updater.h"
#include "support/peers.h"
#include "support/signing.h"

namespace {

using Clock = std::chrono::steady_clock;
using Value = nlohmann::json;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t size = mib << 20;
  kv::testing::ScratchDir dir;
  kv::testing::write_file(dir.path() / "package", std::string(size, 'a'));
  kv::testing::SigningKey key(dir.path(), "bench");
  const std::string signature = key.sign(dir.path() / "package");
  kv::testing::Peer server = kv::testing::Peer::serve(dir.path());
  const Value manifest = {
      {"version", "0.2.0"}, {"url", server.origin() + "/package"}, {"signature", signature}};
  server.set_routes({{"/api/v1/desktop-update/linux/0.1.0", {{"body", manifest.dump()}}},
                     {"/package", {{"fill", {{"byte", "a"}, {"count", size}}}}}});

  // curl runs right before each download, so that both see the same load on a shared machine.
  std::vector<double> curl;
  const auto time_curl = [&] {
    const auto start = Clock::now();
    const bool ok = std::system(("curl -s -o /dev/null " + server.origin() + "/package").c_str()) == 0;
    curl.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    return ok;
  };

  const auto options = plain_http_updater_session(dir.path(), server.origin(), key.pubkey());

  std::vector<double> to_finished, to_result, finished_ratio, result_ratio;
  long messages = 0, idle_kib = 0, peak_kib = 0;
  int failures = 0;
  const int code = kv::e2e::Session::run(options, [&](kv::e2e::Session& s) {
    idle_kib = status_kib("VmRSS");
    for (int run = 0; run < runs; ++run) {
      if (!time_curl()) {
        ++failures;
        continue;
      }
      const std::string text = s.eval(kDownloadPageScript, std::chrono::minutes(5));
      if (text.rfind("<error", 0) == 0) {
        ++failures;
        continue;
      }
      const Value out = Value::parse(text);
      messages = out["count"].get<long>();
      to_finished.push_back(out["finished"].get<double>());
      to_result.push_back(out["total"].get<double>());
      finished_ratio.push_back(to_finished.back() / curl.back());
      result_ratio.push_back(to_result.back() / curl.back());
    }
    peak_kib = status_kib("VmHWM");
  });
  if (code != 0 || failures || to_finished.empty()) {
    std::fprintf(stderr, "the download did not complete (exit %d, %d failures)\n", code, failures);
    return 1;
  }
  const double c = median(curl), f = median(to_finished), t = median(to_result);
  // Ratios of each download to the curl run right before it, then their median.
  const double rf = median(finished_ratio), rt = median(result_ratio);
  std::printf(
      "{\"mib\": %zu, \"curl_s\": %.3f, \"to_finished_s\": %.3f, \"to_result_s\": %.3f, "
      "\"ratio_finished\": %.3f, \"ratio_result\": %.3f, \"messages\": %ld, \"idle_rss_mib\": %.1f, "
      "\"peak_rss_mib\": %.1f, \"peak_above_idle_per_package\": %.3f}\n",
      mib, c, f, t, rf, rt, messages, idle_kib / 1024.0, peak_kib / 1024.0,
      (peak_kib - idle_kib) / 1024.0 / static_cast<double>(mib));
  return 0;
}
