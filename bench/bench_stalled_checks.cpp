// The program with two update checks stalled on a loopback server that accepts and never answers:
// how long `plugin:app|name` takes to answer meanwhile (median of the calls, goal 50 ms), and how
// long the shell takes from the window's close to the end of its run, background threads joined
// (goal 2 s), with the exit code (goal 0). Runs under a display (xvfb-run); prints one JSON object
// per row with its figure, goal and ratio. Reports only.
//   bench_stalled_checks [calls=50] [runs=3]
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_updater.h"
#include "support/peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using Value = nlohmann::json;

void print_row(const char* figure, double ms, double goal_ms, const std::string& extra = "") {
  std::printf("{\"figure\": \"%s\", \"ms\": %.2f, \"goal_ms\": %.0f, \"ratio\": %.3f%s}\n", figure, ms,
              goal_ms, ms / goal_ms, extra.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  kv::testing::ScratchDir dir;
  kv::testing::Peer server = kv::testing::Peer::serve(dir.path());
  server.set_routes({{"/api/v1/desktop-update/linux/0.1.0", {{"hang", true}}}});

  const auto options = plain_http_updater_session(dir.path(), server.origin(), "");

  std::vector<double> answer_ms, exit_ms;
  std::vector<int> codes;
  bool stalled = true;
  for (int run = 0; run < runs; ++run) {
    server.clear_requests();
    Clock::time_point closing;
    const int code = kv::e2e::Session::run(options, [&](kv::e2e::Session& s) {
      s.eval(R"(
        const b = __KESTRAVO_INTERNALS__;
        window.checks = [b.invoke('plugin:updater|check'), b.invoke('plugin:updater|check')];
        return null;)");
      stalled =
          stalled && s.wait_until([&] { return server.requests().size() == 2; }, std::chrono::seconds(20));
      const std::string text = s.eval(R"(
        const b = __KESTRAVO_INTERNALS__;
        const times = [];
        for (let i = 0; i < )" + std::to_string(calls) +
                                          R"(; i++) {
          const start = performance.now();
          await b.invoke('plugin:app|name');
          times.push(performance.now() - start);
        }
        return times;)",
                                      std::chrono::minutes(2));
      if (text.rfind("<error", 0) != 0)
        for (const auto& t : Value::parse(text)) answer_ms.push_back(t.get<double>());
      closing = Clock::now();  // the window is destroyed once this returns, as the close box does
    });
    exit_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
    codes.push_back(code);
  }
  if (answer_ms.empty() || !stalled) {
    std::fprintf(stderr, "the checks did not stall or the page did not answer\n");
    return 1;
  }
  std::string exit_codes;
  for (const int c : codes) exit_codes += (exit_codes.empty() ? "" : ", ") + std::to_string(c);
  print_row("plugin:app|name with two stalled checks (median)", median(answer_ms), 50,
            ", \"max_ms\": " + std::to_string(*std::max_element(answer_ms.begin(), answer_ms.end())));
  print_row("window close to the end of the run (median)", median(exit_ms), 2000,
            ", \"exit_codes\": [" + exit_codes + "]");
  return 0;
}
