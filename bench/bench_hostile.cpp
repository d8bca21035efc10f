// What large IPC requests cost the UI process. Three pages:
//   wrong-key  a page that sends requests with a wrong invoke key: the longest stall of the UI
//              thread while they arrive, and resident memory before and after;
//   refused    a page of a remote origin that sends JSON bodies through the bridge to a command it
//              is not granted, one after the other: peak resident memory growth, and how many
//              body bytes were taken out of the engine;
//   floor      the remote page sending the same bodies to a scheme that answers at once without
//              touching them: what the engine alone costs the UI process for such a request;
//   granted    the local page sending one JSON argument of that size to a granted command: peak
//              resident memory growth (a string argument; granted-array: an array of zeros).
// Runs under a display (xvfb-run); prints one JSON object. Reports only.
//   bench_hostile [requests=16] [mib_per_request=16] [wrong-key|refused|floor|granted|granted-array]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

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

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}
long rss_kib() {
  return status_kib("VmRSS:");
}
// The peak so far; reset_peak() starts it again from the current resident size.
long peak_kib() {
  return status_kib("VmHWM:");
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A web host on loopback that answers every request with the same small page.
class PageServer {
 public:
  PageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("page server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        (void)!read(client, buffer, sizeof buffer);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
            "<p>remote\n";
        (void)!write(client, reply.data(), reply.size());
        close(client);
      }
    });
  }
  ~PageServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/h.html"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Posts a probe to the UI thread every 2 ms and keeps the longest time one waited to run, with the
// CPU time the UI thread spent in that wait: on a busy machine a wait is mostly the scheduler's,
// and the CPU time is the part that the program itself (engine and shell) spent on the UI thread.
class StallMeter {
 public:
  // Made on the UI thread.
  explicit StallMeter(platform::Platform& platform) : platform_(platform) {
    pthread_getcpuclockid(pthread_self(), &ui_clock_);
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto posted = Clock::now();
        const long cpu_at_post = ui_cpu_us();
        platform_.post([this, posted, cpu_at_post] {
          const auto waited =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
          if (measuring_ && waited > longest_us_) {
            longest_us_ = waited;
            longest_cpu_us_ = ui_cpu_us() - cpu_at_post;
          }
          if (measuring_ && ui_cpu_us() - cpu_at_post > most_cpu_us_)
            most_cpu_us_ = ui_cpu_us() - cpu_at_post;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~StallMeter() {
    stop_ = true;
    thread_.join();
  }
  void measure(bool on) {
    if (on) longest_us_ = longest_cpu_us_ = most_cpu_us_ = 0;
    measuring_ = on;
  }
  double longest_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }
  double longest_cpu_ms() const { return static_cast<double>(longest_cpu_us_.load()) / 1000.0; }
  double most_cpu_ms() const { return static_cast<double>(most_cpu_us_.load()) / 1000.0; }

 private:
  long ui_cpu_us() const {
    timespec t{};
    clock_gettime(ui_clock_, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000;
  }

  platform::Platform& platform_;
  clockid_t ui_clock_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> measuring_{false};
  std::atomic<long> longest_us_{0};
  std::atomic<long> longest_cpu_us_{0};
  std::atomic<long> most_cpu_us_{0};
  std::thread thread_;
};

// With `send` false the page only waits as long: the same measurement of an idle page, for the
// machine's own noise.
std::string page_script(int requests, int mib, bool send) {
  return R"(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const size = )" +
         std::to_string(mib) + R"( * 1048576;
  const body = '[' + '1,'.repeat(size / 2 - 1) + '1]';  // JSON that is slow to parse
  for (let i = 0; i < )" +
         std::to_string(requests) + R"(; i++) {
    if ()" +
         (send ? "true" : "false") +
         R"() fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body, headers: {
      'Content-Type': 'application/json', 'Kestravo-Callback': '1', 'Kestravo-Error': '2',
      'Kestravo-Invoke-Key': 'not-the-key-00000000'}}).catch(() => {});
    await sleep(250);
  }
  await sleep(2000);
  return body.length;)";
}

// Bodies through the bridge, awaited one after the other; the answers are returned.
std::string bridge_script(int requests, int mib, const std::string& mode) {
  const std::string size = std::to_string(mib) + " * 1048576";
  std::string make;
  if (mode == "refused")  // {"a":[0,0,...]} of that size, as one JSON text
    make = "const body = '{\"a\":[' + '0,'.repeat((" + size + " - 9) / 2) + '0]}';";
  else if (mode == "granted")  // {"a":"xxx..."} of exactly that size
    make = "const body = {a: 'x'.repeat(" + size + " - 8)};";
  else  // {"a":[0,0,...]} of at most that size
    make = "const body = {a: new Array(Math.floor((" + size + " - 7) / 2)).fill(0)};";
  const std::string send = mode == "floor"
                               ? "fetch('floor://localhost/x', {method: 'POST', body: JSON.stringify(body), "
                                 "headers: {'Content-Type': "
                                 "'application/json', 'Kestravo-Callback': '1', 'Kestravo-Error': '2', "
                                 "'Kestravo-Invoke-Key': 'k'}}).then((r) => r.text())"
                               : "__KESTRAVO_INTERNALS__.invoke('plugin:app|version', body)";
  return make + R"(
  const answers = [];
  const warn = console.warn;
  console.warn = (...args) => { answers.push('warning: ' + args.join(' ')); warn(...args); };
  for (let i = 0; i < )" +
         std::to_string(requests) + R"(; i++)
    answers.push(await )" +
         send + R"(.then((v) => v, (e) => 'error: ' + e));
  return answers;)";
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 16;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 16;
  const std::string mode = argc > 3 ? argv[3] : "wrong-key";
  if (mode != "wrong-key" && mode != "refused" && mode != "floor" && mode != "granted" &&
      mode != "granted-array") {
    std::fprintf(stderr, "unknown page %s\n", mode.c_str());
    return 2;
  }
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 101;
  }
  StallMeter meter(**platform);
  PageServer server;
  auto make_context = [&] {
    AppContext context = make_app_context().value();
    context.config.windows.at(0).url =
        mode == "refused" || mode == "floor" ? server.url() : "app://localhost/h.html";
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
    shell.windows().setup().schemes.emplace_back(
        "floor", [](platform::WebviewId, platform::SchemeRequest, platform::SchemeResponder respond) {
          platform::SchemeResponse r;
          r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
          r.body = {'o', 'k'};
          respond(std::move(r));
        });
    shell.windows().set_page_load_listener([&](const WindowRecord& record, const platform::PageLoad& load) {
      if (load.stage != platform::PageLoad::Stage::Finished || !record.webview || started) return;
      started = true;
      const auto view = *record.webview;
      if (mode != "wrong-key") {
        shell.platform().post([&, view] {
          const long before = rss_kib();
          const auto read_before = platform::gtk::scheme_body_bytes_read();
          reset_peak();
          const long peak_before = peak_kib();
          platform::gtk::call_async_javascript(
              shell.platform(), view, bridge_script(requests, mib, mode),
              [&, before, read_before, peak_before](bool ok, std::string result) {
                const long peak = peak_kib(), after = rss_kib();
                const auto read = platform::gtk::scheme_body_bytes_read() - read_before;
                if (result.size() > 300) result = result.substr(0, 300) + "...";
                std::printf(
                    "{\"page\": \"%s\", \"requests\": %d, \"mib_per_request\": %d, \"ok\": %s, "
                    "\"rss_before_kib\": %ld, \"peak_before_kib\": %ld, \"peak_kib\": %ld, "
                    "\"rss_after_kib\": %ld, "
                    "\"peak_growth_mib\": %.1f, \"peak_growth_per_body_size\": %.2f, \"body_bytes_read\": "
                    "%llu, "
                    "\"answers\": %s}\n",
                    mode.c_str(), requests, mib, ok ? "true" : "false", before, peak_before, peak, after,
                    static_cast<double>(peak - peak_before) / 1024.0,
                    static_cast<double>(peak - peak_before) / 1024.0 / mib,
                    static_cast<unsigned long long>(read), ok ? result.c_str() : "null");
                if (!ok) std::fprintf(stderr, "%s\n", result.c_str());
                std::fflush(stdout);
                shell.windows().destroy("main");
              });
        });
        return;
      }
      shell.platform().post([&, view] {
        // First an idle page for as long, then the hostile one.
        meter.measure(true);
        platform::gtk::call_async_javascript(
            shell.platform(), view, page_script(requests, mib, false), [&, view](bool, std::string) {
              const double idle_ms = meter.longest_ms(), idle_cpu_ms = meter.longest_cpu_ms();
              const long before = rss_kib();
              meter.measure(true);
              platform::gtk::call_async_javascript(
                  shell.platform(), view, page_script(requests, mib, true),
                  [&, before, idle_ms, idle_cpu_ms](bool ok, std::string result) {
                    meter.measure(false);
                    const long after = rss_kib();
                    std::printf(
                        "{\"requests\": %d, \"mib_per_request\": %d, \"ok\": %s, \"longest_ui_stall_ms\": "
                        "%.1f, "
                        "\"ui_cpu_in_that_stall_ms\": %.1f, \"most_ui_cpu_in_one_stall_ms\": %.1f, "
                        "\"idle_page_longest_stall_ms\": %.1f, \"idle_page_ui_cpu_ms\": %.1f, "
                        "\"rss_before_kib\": %ld, \"rss_after_kib\": %ld, \"growth_mib\": %.1f}\n",
                        requests, mib, ok ? "true" : "false", meter.longest_ms(), meter.longest_cpu_ms(),
                        meter.most_cpu_ms(), idle_ms, idle_cpu_ms, before, after,
                        static_cast<double>(after - before) / 1024.0);
                    if (!ok) std::fprintf(stderr, "%s\n", result.c_str());
                    std::fflush(stdout);
                    shell.windows().destroy("main");
                  });
            });
      });
    });
  });
}
