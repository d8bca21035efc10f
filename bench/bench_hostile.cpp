// What a page that sends large IPC requests with a wrong invoke key costs the UI process: the
// longest stall of the UI thread while the requests arrive, and resident memory before and after.
// Runs under a display (xvfb-run); prints one JSON object. Reports only.
//   bench_hostile [requests=16] [mib_per_request=16]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/run.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Posts a probe to the UI thread every 2 ms and keeps the longest time one waited to run.
class StallMeter {
 public:
  explicit StallMeter(platform::Platform& platform) : platform_(platform) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto posted = Clock::now();
        platform_.post([this, posted] {
          const auto waited =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
          if (measuring_ && waited > longest_us_) longest_us_ = waited;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~StallMeter() {
    stop_ = true;
    thread_.join();
  }
  void measure(bool on) { measuring_ = on; }
  double longest_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }

 private:
  platform::Platform& platform_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> measuring_{false};
  std::atomic<long> longest_us_{0};
  std::thread thread_;
};

std::string page_script(int requests, int mib) {
  return R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const size = )" +
         std::to_string(mib) + R"( * 1048576;
  const body = '[' + '1,'.repeat(size / 2 - 1) + '1]';  // JSON that is slow to parse
  for (let i = 0; i < )" +
         std::to_string(requests) + R"(; i++) {
    fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body, headers: {
      'Content-Type': 'application/json', 'Kestravo-Callback': '1', 'Kestravo-Error': '2',
      'Kestravo-Invoke-Key': 'not-the-key-00000000'}}).catch(() => {});
    await sleep(250);
  }
  await sleep(2000);
  return body.length;)";
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 16;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 16;
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 101;
  }
  StallMeter meter(**platform);
  auto make_context = [] {
    AppContext context = make_app_context().value();
    context.config.windows.at(0).url = "app://localhost/h.html";
    return context;
  };
  bool started = false;
  return run(**platform, {"kestravo"}, make_context, [&](Shell& shell) {
    shell.windows().set_asset_handler(
        [](platform::WebviewId, platform::SchemeRequest, platform::SchemeResponder respond) {
          platform::SchemeResponse r;
          r.headers = {{"Content-Type", "text/html"}};
          const std::string text = "<p>hostile";
          r.body.assign(text.begin(), text.end());
          respond(std::move(r));
        });
    shell.windows().set_page_load_listener([&](const WindowRecord& record, const platform::PageLoad& load) {
      if (load.stage != platform::PageLoad::Stage::Finished || !record.webview || started) return;
      started = true;
      const auto view = *record.webview;
      shell.platform().post([&, view] {
        const long before = rss_kib();
        meter.measure(true);
        platform::gtk::call_async_javascript(
            shell.platform(), view, page_script(requests, mib), [&, before](bool ok, std::string result) {
              meter.measure(false);
              const long after = rss_kib();
              std::printf(
                  "{\"requests\": %d, \"mib_per_request\": %d, \"ok\": %s, \"longest_ui_stall_ms\": %.1f, "
                  "\"rss_before_kib\": %ld, \"rss_after_kib\": %ld, \"growth_mib\": %.1f}\n",
                  requests, mib, ok ? "true" : "false", meter.longest_ms(), before, after,
                  static_cast<double>(after - before) / 1024.0);
              if (!ok) std::fprintf(stderr, "%s\n", result.c_str());
              std::fflush(stdout);
              shell.windows().destroy("main");
            });
      });
    });
  });
}
