// Bridge round trips in the real engine, beside the floors of the same engine: a bare fetch of a
// constant body from a custom-scheme handler, and a posted message answered at once by script
// evaluation. Runs under a display (xvfb-run); prints one JSON object per transport.
//   bench_bridge [calls=2000]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "bridge/bridge.h"
#include "bridge/modules/modules.h"
#include "config/names.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace {

using namespace kv;

// "plugin:bench|small" returns a short string; "plugin:bench|raw" {size} returns raw bytes.
class BenchService : public Service {
 public:
  std::string_view name() const override { return "bench"; }
  Result<void> initialize(const Json&, ServiceContext&) override { return {}; }
  bool invoke(CommandRequest& request, Responder respond) override {
    if (request.command == "small") {
      respond(InvokeResponse::ok("pong"));
    } else if (request.command == "raw") {
      const auto size = std::get<Json>(request.payload).value("size", 0u);
      respond(InvokeResponse::ok_raw(Bytes(size, 7)));
    } else {
      return false;
    }
    return true;
  }
};

constexpr std::uint32_t kMiB = 1024 * 1024;
const Bytes& floor_body() {
  static const Bytes body(16 * kMiB, 7);
  return body;
}

// Shared by both pages: latency statistics and throughput in MiB/s.
const char* kHelpers = R"(
  // The engine's clock ticks in whole milliseconds, so one sample is the mean of a batch of 10
  // calls in a row; median and p99 are over those samples, the mean over all calls.
  const stats = async (n, call) => {
    const batch = 10, samples = [];
    const start = performance.now();
    for (let i = 0; i < n / batch; i++) {
      const t = performance.now();
      for (let j = 0; j < batch; j++) await call();
      samples.push((performance.now() - t) / batch);
    }
    const mean = (performance.now() - start) / n;
    samples.sort((a, b) => a - b);
    const at = (q) => samples[Math.min(samples.length - 1, Math.floor(samples.length * q))];
    return {median_ms: at(0.5), p99_ms: at(0.99), mean_ms: mean};
  };
  const throughput = async (bytes, runs, call) => {
    const t = performance.now();
    for (let i = 0; i < runs; i++) await call();
    return bytes * runs / (1024 * 1024) / ((performance.now() - t) / 1000);
  };
  const b = __KESTRAVO_INTERNALS__;
)";

std::string transport1_script(int calls) {
  const std::string n = std::to_string(calls);
  return std::string(kHelpers) + R"(
  const floorBody = (size) => fetch('floor://localhost/' + size, {method: 'POST', body: '{}'}).then((r) => r.arrayBuffer());
  for (let i = 0; i < 50; i++) { await b.invoke('plugin:bench|small'); await floorBody(16); }  // warm-up
  return {
    transport: 'custom scheme',
    floor_small: await stats()" +
         n + R"(, () => floorBody(16)),
    small: await stats()" +
         n + R"(, () => b.invoke('plugin:bench|small')),
    floor_1mib_mib_s: await throughput(1048576, 20, () => floorBody(1048576)),
    raw_1mib_mib_s: await throughput(1048576, 20, () => b.invoke('plugin:bench|raw', {size: 1048576})),
    floor_16mib_mib_s: await throughput(16777216, 3, () => floorBody(16777216)),
    raw_16mib_mib_s: await throughput(16777216, 3, () => b.invoke('plugin:bench|raw', {size: 16777216})),
  };)";
}

std::string transport2_script(int calls) {
  const std::string n = std::to_string(calls);
  return std::string(kHelpers) + R"(
  let waiting;
  window.__floor = () => waiting();
  const floorMessage = () => new Promise((resolve) => { waiting = resolve; dispatchEvent(new Event('bench-floor')); });
  for (let i = 0; i < 50; i++) { await b.invoke('plugin:bench|small'); await floorMessage(); }  // warm-up
  return {
    transport: 'posted message',
    floor_small: await stats()" +
         n + R"(, floorMessage),
    small: await stats()" +
         n + R"(, () => b.invoke('plugin:bench|small')),
    raw_1mib_mib_s: await throughput(1048576, 5, () => b.invoke('plugin:bench|raw', {size: 1048576})),
    raw_16mib_mib_s: await throughput(16777216, 1, () => b.invoke('plugin:bench|raw', {size: 16777216})),
  };)";
}

platform::SchemeResponse html(const std::string& text) {
  platform::SchemeResponse r;
  r.headers = {{"Content-Type", "text/html"}};
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 101;
  }
  auto make_context = [] {
    AppContext context = make_app_context().value();
    context.config.windows.at(0).url = "app://localhost/t1.html";
    for (const char* c : {"small", "raw"})
      context.access_table[std::string("plugin:bench|") + c] = {
          bridge::CommandGrant{bridge::GrantContext::local(), {"main"}, {}, {}}};
    return context;
  };
  int stage = 0;
  return run(
      **platform, {"kestravo"}, make_context,
      [&](Shell& shell) {
        shell.windows().set_asset_handler([](platform::WebviewId, platform::SchemeRequest request,
                                             platform::SchemeResponder respond) {
          if (request.url.ends_with("/t2.html"))
            respond(
                html("<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'none'\"><p>t2"));
          else
            respond(html("<p>t1"));
        });
        // The floors ride on the same webview: a scheme that answers a constant body at once, and
        // the message "floor" answered at once by an evaluated script.
        auto& setup = shell.windows().setup();
        // The message handler exists only in the bridge's script world; the floor posts from there.
        setup.document_scripts = [scripts = setup.document_scripts](const WindowEntry& entry,
                                                                    const std::string& webview_label) {
          auto out = scripts(entry, webview_label);
          out.emplace_back(
              "addEventListener('bench-floor', () => window.webkit.messageHandlers.ipc.postMessage('floor'))",
              true, bridge::kBridgeWorld);
          return out;
        };
        setup.schemes.emplace_back("floor", [](platform::WebviewId, platform::SchemeRequest request,
                                               platform::SchemeResponder respond) {
          const auto size = std::stoul(request.url.substr(request.url.rfind('/') + 1));
          platform::SchemeResponse r;
          r.headers = {{"Content-Type", "application/octet-stream"}, {"Access-Control-Allow-Origin", "*"}};
          r.body.assign(floor_body().begin(), floor_body().begin() + static_cast<std::ptrdiff_t>(size));
          respond(std::move(r));
        });
        auto bridged = setup.on_message;
        setup.on_message = [bridged, &shell](platform::WebviewId id, std::string message, std::string url) {
          if (message == "floor")
            shell.platform().evaluate_script(id, "window.__floor()");
          else
            bridged(id, std::move(message), std::move(url));
        };
        shell.windows().set_page_load_listener(
            [&, calls](const WindowRecord& record, const platform::PageLoad& load) {
              if (load.stage != platform::PageLoad::Stage::Finished || !record.webview) return;
              const auto view = *record.webview;
              const std::string script = stage == 0 ? transport1_script(calls) : transport2_script(calls);
              shell.platform().post([&shell, view, script, &stage] {
                platform::gtk::call_async_javascript(
                    shell.platform(), view, script, [&shell, view, &stage](bool ok, std::string result) {
                      std::printf("%s\n", ok ? result.c_str() : ("{\"error\": \"" + result + "\"}").c_str());
                      std::fflush(stdout);
                      if (++stage == 1)
                        shell.platform().navigate(view, "app://localhost/t2.html");
                      else
                        shell.windows().destroy("main");
                    });
              });
            });
      },
      [](Builder& builder) { builder.service(std::make_unique<BenchService>()); });
}
