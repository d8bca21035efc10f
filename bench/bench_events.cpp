// Event delivery in the real engine: a native emit of a small event, round trip to the page's
// listener callbacks (1, then 100 listeners in one webview), beside the engine's floor, a bare
// evaluate_script of a function call. The page answers each round with a posted message. Runs under
// a display (xvfb-run); prints one JSON object.
//   bench_events [rounds=2000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/run.h"
#include "bridge/bridge.h"
#include "bridge/events/events.h"
#include "bridge/modules/modules.h"
#include "config/names.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

// Every listener counts; the last one of a round answers, as does the floor.
constexpr const char* kPage = R"(<!doctype html><p>events</p><script>
let seen = 0, listeners = 0;
const done = () => dispatchEvent(new Event('bench-done'));
window.__floor = done;
window.__listen = async (count) => {
  const bridge = __KESTRAVO_INTERNALS__;
  for (let i = 0; i < count; i++) {
    const handler = bridge.transformCallback(() => { if (++seen === listeners) { seen = 0; done(); } });
    await bridge.invoke('plugin:event|listen', { event: 'bench', target: { kind: 'Any' }, handler });
  }
  return (listeners += count);
};
</script>)";

// One measured series. The trigger has to lead to exactly one "done" message from the page, since
// that message ends the round.
struct Phase {
  std::string name;
  std::function<void()> trigger;
  std::vector<double> micros;
};

// Drives the phases as a chain: start_round fires a trigger, the page's answer reaches on_done,
// and that posts the next round or the next stage. One round is in flight at a time, which is why
// a single start time is enough.
struct Bench {
  Shell* shell = nullptr;
  platform::WebviewId view = 0;
  int rounds = 2000;
  int warmup = 100;
  std::vector<Phase> phases;
  std::size_t phase = 0;
  int round = 0;
  Clock::time_point started;
  std::function<void()> next_stage;

  void start_round() {
    // The clock is read before the trigger, so the cost of the native call itself counts in the
    // sample.
    started = Clock::now();
    phases[phase].trigger();
  }
  // Takes the time first, so the bookkeeping stays out of the sample. With 2000 rounds and 100 for
  // warm-up, answers 1 to 100 are dropped, and answer 2100 brings the counter to 2100 and ends the
  // phase.
  void on_done() {
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (round >= warmup) phases[phase].micros.push_back(us);
    if (++round < rounds + warmup) {
      shell->platform().post([this] { start_round(); });
      return;
    }
    // Both counters must be updated before next_stage runs, because it picks its work by the phase
    // index.
    round = 0;
    ++phase;
    shell->platform().post([this] { next_stage(); });
  }
};

// Takes a copy because it sorts. For an even count it gives the upper middle value: 2000 samples
// yield index 1000, not an average of two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside run because the callbacks below keep references to it for as long as the
  // program runs.
  Bench bench;
  // Text that is not a number parses as 0 and is raised to 1, so a finished phase has at least one
  // sample.
  if (argc > 1) bench.rounds = std::max(1, std::atoi(argv[1]));
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 101;
  }
  auto make_context = [] {
    AppContext context = make_app_context().value();
    context.config.windows.at(0).url = "app://localhost/events.html";
    return context;
  };
  return run(**platform, {"kestravo"}, make_context, [&](Shell& shell) {
    bench.shell = &shell;
    auto* events = bridge::find_events(shell);
    shell.windows().set_asset_handler(
        [](platform::WebviewId, platform::SchemeRequest, platform::SchemeResponder respond) {
          platform::SchemeResponse r;
          r.headers = {{"Content-Type", "text/html"}};
          // The length stops at the terminating null, which is therefore not sent.
          r.body.assign(kPage, kPage + std::char_traits<char>::length(kPage));
          respond(std::move(r));
        });
    auto& setup = shell.windows().setup();
    // The message handler exists only in the bridge's script world; the page's "done" is relayed
    // from there.
    setup.document_scripts = [scripts = setup.document_scripts](const WindowEntry& entry,
                                                                const std::string& webview_label) {
      auto out = scripts(entry, webview_label);
      out.emplace_back(
          "addEventListener('bench-done', () => window.webkit.messageHandlers.ipc.postMessage('done'))", true,
          bridge::kBridgeWorld);
      return out;
    };
    auto bridged = setup.on_message;
    // Takes "done" for the benchmark and hands everything else to the bridge's own handler, which
    // the page's invoke calls still need.
    setup.on_message = [bridged, &bench](platform::WebviewId id, std::string message, std::string url) {
      if (message == "done")
        bench.on_done();
      else
        bridged(id, std::move(message), std::move(url));
    };
    const Json payload = Json{{"id", 42}, {"name", "small"}};
    // The order is fixed: next_stage refers to these entries by index. The two emit triggers are
    // identical; what differs is how many listeners the page has registered by then.
    bench.phases = {
        {"floor_evaluate_script",
         [&bench] { bench.shell->platform().evaluate_script(bench.view, "window.__floor()"); },
         {}},
        {"emit_1_listener", [events, payload] { (void)events->emit("bench", payload); }, {}},
        {"emit_100_listeners", [events, payload] { (void)events->emit("bench", payload); }, {}},
    };
    // Stages: floor, register 1 listener, emit, register 99 more, emit, report.
    bench.next_stage = [&bench, &shell] {
      auto listen = [&bench, &shell](int count) {
        // The script awaits the registrations, so the first round starts after the page has raised
        // its listener total. An emit before that could miss the count at which the page answers.
        platform::gtk::call_async_javascript(shell.platform(), bench.view,
                                             "return await window.__listen(" + std::to_string(count) + ")",
                                             [&bench](bool ok, std::string result) {
                                               if (!ok)
                                                 std::fprintf(stderr, "listen failed: %s\n", result.c_str());
                                               bench.start_round();
                                             });
      };
      if (bench.phase == 0) {
        bench.start_round();
      } else if (bench.phase == 1) {
        listen(1);
      } else if (bench.phase == 2) {
        // Adds to the listener left from the previous stage: 1 + 99 = 100, and the page answers at
        // the 100th callback.
        listen(99);
      } else {
        // Ratios compare medians: a floor of 50 µs and an emit of 75 µs print 1.50.
        const double floor = median(bench.phases[0].micros);
        std::printf("{\"rounds\": %d", bench.rounds);
        for (const auto& p : bench.phases)
          std::printf(", \"%s\": {\"median_us\": %.1f, \"mean_us\": %.1f, \"ratio_to_floor\": %.2f}",
                      p.name.c_str(), median(p.micros), mean(p.micros),
                      floor > 0 ? median(p.micros) / floor : 0.0);
        std::printf("}\n");
        std::fflush(stdout);
        shell.windows().destroy("main");
      }
    };
    shell.windows().set_page_load_listener(
        [&bench](const WindowRecord& record, const platform::PageLoad& load) {
          // A view of 0 means no page has loaded yet. Later loads are ignored, as a second chain
          // of rounds would overwrite the shared start time and counters.
          if (load.stage != platform::PageLoad::Stage::Finished || !record.webview || bench.view) return;
          bench.view = *record.webview;
          bench.shell->platform().post([&bench] { bench.next_stage(); });
        });
  });
}
