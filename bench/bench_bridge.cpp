// Bridge calls in the real engine beside the floors of the same engine, all in one run: a bare
// fetch from a custom-scheme handler that answers a constant body (small, 1 MiB sent, 1 MiB
// received) and a posted message answered at once by script evaluation. Figures and floors take
// turns batch by batch. Two more floors say what the bridge cannot avoid: the same small floors
// answered from a worker thread (every command runs on one), and a 1 MiB JSON text made afresh for
// each send (the engine's cost of a new string, which every JSON argument is). Prints one JSON
// object per transport with every row's figure, floor and ratio, then where a small call's time
// goes: native stages timed in this process, and on the custom scheme the page side timed with the
// engine's fetch replaced by an instant answer. Runs under a display (xvfb-run). Reports only.
//   bench_bridge [calls=2000]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/run.h"
#include "bridge/bridge.h"
#include "bridge/modules/modules.h"
#include "config/names.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace {

using namespace kv;

using Clock = std::chrono::steady_clock;

// Native stages of the small calls, summed over the calls (one is in flight at a time): the bridge's
// handler on the UI thread (the scheme handler or the message handler, entry to return), entry to
// the command starting on a worker (the key check, the hop and the decoding; the worker may start
// before the handler has returned), the command with its answer handed back (the response made and
// posted to the UI thread), and from there to the UI thread running what was posted right behind it
// (the hop back, and the engine's finishing of the request or the reply script's evaluation).
struct Stages {
  std::atomic<bool> on{false};
  Clock::time_point entered, left, started, answered;
  std::mutex mutex;
  double handler_us = 0, to_command_us = 0, command_us = 0, back_on_ui_us = 0;
  long calls = 0;

  void start() {
    std::lock_guard lock(mutex);
    handler_us = to_command_us = command_us = back_on_ui_us = 0;
    calls = 0;
    on = true;
  }
  // Stops and gives the means per call.
  std::string stop() {
    on = false;
    std::lock_guard lock(mutex);
    const double n = calls ? static_cast<double>(calls) : 1.0;
    return Json{{"handler_us", handler_us / n},
                {"to_command_us", to_command_us / n},
                {"command_us", command_us / n},
                {"back_on_ui_us", back_on_ui_us / n},
                {"calls", calls}}
        .dump();
  }

  void add(Clock::time_point back) {
    auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::lock_guard lock(mutex);
    handler_us += us(left - entered);
    to_command_us += us(started - entered);
    command_us += us(answered - started);
    back_on_ui_us += us(back - answered);
    ++calls;
  }
};
Stages stages;

// "plugin:bench|small" returns a short string; "raw" {size} raw bytes; "text" {size} a JSON string
// of that many characters; "length" {value} the length of its string argument; "byte_count" the
// length of its raw payload.
class BenchService : public Service {
 public:
  std::string_view name() const override { return "bench"; }
  Result<void> initialize(const Json&, ServiceContext&) override { return {}; }
  bool invoke(CommandRequest& request, Responder respond) override {
    if (request.command == "small") {
      if (!stages.on) {
        respond(InvokeResponse::ok("pong"));
        return true;
      }
      stages.started = Clock::now();
      respond(InvokeResponse::ok("pong"));
      stages.answered = Clock::now();
      request.shell->platform().post([] { stages.add(Clock::now()); });
    } else if (request.command == "raw") {
      const auto size = std::get<Json>(request.payload).value("size", 0u);
      respond(InvokeResponse::ok_raw(Bytes(size, 7)));
    } else if (request.command == "text") {
      const auto size = std::get<Json>(request.payload).value("size", 0u);
      respond(InvokeResponse{InvokeResponse::Kind::Json, "\"" + std::string(size, 'x') + "\"", {}});
    } else if (request.command == "length") {
      const auto& value = std::get<Json>(request.payload).at("value");
      respond(InvokeResponse::ok(value.get_ref<const std::string&>().size()));
    } else if (request.command == "byte_count") {
      respond(InvokeResponse::ok(std::get<Bytes>(request.payload).size()));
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

// Shared by both pages: latency statistics, rows with floor and ratio.
const char* kHelpers = R"(
  // The engine's clock ticks in whole milliseconds, so one sample is the mean of a batch of 10
  // calls in a row; median and p99 are over those samples, the mean over all calls. The batches of
  // the figure and its floors take turns (which goes first rotates too), so that the machine's
  // drift during the run falls on all of them alike.
  const interleaved = async (n, calls, batch = 10) => {
    const samples = calls.map(() => []), sums = calls.map(() => 0);
    for (let i = 0; i < n / batch; i++) {
      for (let j = 0; j < calls.length; j++) {
        const k = (i + j) % calls.length;
        const t = performance.now();
        for (let m = 0; m < batch; m++) await calls[k]();
        const ms = (performance.now() - t) / batch;
        samples[k].push(ms);
        sums[k] += ms;
      }
    }
    return samples.map((sorted, k) => {
      sorted.sort((a, b) => a - b);
      const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
      return {median_ms: at(0.5), p99_ms: at(0.99), mean_ms: sums[k] / sorted.length};
    });
  };
  const meanMs = async (runs, call) => {
    const t = performance.now();
    for (let i = 0; i < runs; i++) await call();
    return (performance.now() - t) / runs;
  };
  const round = (x) => Math.round(x * 1000) / 1000;
  const row = (figure, ms, floor, goal) => ({figure, ms: round(ms), floor_ms: round(floor), ratio: round(ms / floor), goal});
  // The small call's summary: its floors and its native stages (the means per call, in µs, named for
  // the transport's handler, answer and way back).
  const smallCall = (small, floor, hopFloor, native, [handler, answered, back]) => ({
    small_call: {median_ms: small.median_ms, p99_ms: small.p99_ms, floor_median_ms: floor.median_ms},
    worker_round_trip_floor: row('the same floor answered from a worker', hopFloor.mean_ms, floor.mean_ms, 'none'),
    small_call_to_worker_round_trip_floor: round(small.mean_ms / hopFloor.mean_ms),
    small_call_breakdown_ms: {
      above_floor: round(small.mean_ms - floor.mean_ms),
      [handler]: round(native.handler_us / 1000),
      native_ui_entry_to_command_on_worker: round(native.to_command_us / 1000),
      [answered]: round(native.command_us / 1000),
      [back]: round(native.back_on_ui_us / 1000),
    },
  });
  const b = __KESTRAVO_INTERNALS__;
  const MiB = 1048576;
  const bigText = 'x'.repeat(MiB);
  const bigBytes = new Uint8Array(MiB).fill(7);
)";

std::string transport1_script(int calls) {
  const std::string n = std::to_string(calls);
  return std::string(kHelpers) + R"(
  const floor = (size, body, hop = '') => fetch('floor://localhost/' + size + hop, {method: 'POST', body}).then((r) => r.arrayBuffer());
  for (let i = 0; i < 50; i++) { await b.invoke('plugin:bench|small'); await floor(16, '{}'); }  // warm-up
  const runs = 20;
  // Alternating figure and floor keeps the machine's noise out of the ratio as far as it can.
  await fetch('stages://localhost/on');
  const [small, floorSmall, hopFloor] = await interleaved()" +
         n +
         R"(, [() => b.invoke('plugin:bench|small'), () => floor(16, '{}'), () => floor(16, '{}', '?hop')]);
  const native = await (await fetch('stages://localhost/off')).json();
  // The large rows take turns call by call with their floors.
  const mean = (results) => results.map((r) => r.mean_ms);
  // Beside the send floor (the same string each time): the same page sending the JSON text it makes
  // afresh for each call, as any page sending JSON must.
  const [jsonArg, floorSend, floorSendFreshJson] = mean(await interleaved(runs, [
    () => b.invoke('plugin:bench|length', {value: bigText}), () => floor(16, bigText),
    () => floor(16, JSON.stringify({value: bigText}))], 1));
  const [jsonResult, rawResult, floorReceive] = mean(await interleaved(runs, [
    () => b.invoke('plugin:bench|text', {size: MiB}), () => b.invoke('plugin:bench|raw', {size: MiB}),
    () => floor(MiB, '{}')], 1));
  const [rawArg, floorSendBytes] = mean(await interleaved(runs, [
    () => b.invoke('plugin:bench|byte_count', bigBytes), () => floor(16, bigBytes)], 1));
  const [raw16, floorReceive16] = mean(await interleaved(4, [
    () => b.invoke('plugin:bench|raw', {size: 16 * MiB}), () => floor(16 * MiB, '{}')], 1));

  // The page side alone: the same calls answered at once by a stand-in for fetch.
  window.__benchFetch = 'answer';
  const pageRoundTrip = await meanMs()" +
         n + R"(, () => b.invoke('plugin:bench|small'));
  window.__benchFetch = 'hold';
  let t = performance.now();
  for (let i = 0; i < )" +
         n + R"(; i++) b.invoke('plugin:bench|small');
  const pageSend = (performance.now() - t) / )" +
         n + R"(;
  window.__benchFetch = '';
  const id = b.transformCallback(() => {}, false);
  t = performance.now();
  for (let i = 0; i < 10 * )" +
         n + R"(; i++) b.runCallback(id, 'pong');
  const runCallback = (performance.now() - t) / (10 * )" +
         n + R"();
  b.unregisterCallback(id);
  const summary = smallCall(small, floorSmall, hopFloor, native,
    ['native_ui_handler', 'native_command_and_answer_posted', 'native_posted_to_ui_thread_and_finish']);
  Object.assign(summary.small_call_breakdown_ms, {
    page_invoke_to_fetch: round(pageSend),
    page_round_trip_without_engine: round(pageRoundTrip),
    page_response_to_settled: round(pageRoundTrip - pageSend),
    page_run_callback: round(runCallback),
  });
  return {
    transport: 'custom scheme',
    rows: [
      row('small call (mean of )" +
         n + R"()', small.mean_ms, floorSmall.mean_ms, '<= 1.15'),
      row('1 MiB JSON string argument', jsonArg, floorSend, '<= 1.3'),
      row('1 MiB result as a JSON string', jsonResult, floorReceive, '<= 1.1'),
      row('1 MiB raw-bytes result', rawResult, floorReceive, 'keep'),
      row('1 MiB raw-bytes argument', rawArg, floorSendBytes, 'keep'),
      row('16 MiB raw-bytes result', raw16, floorReceive16, 'keep'),
    ],
    ...summary,
    json_argument_fresh_text_floor: row('1 MiB JSON text made afresh for each send', floorSendFreshJson, floorSend, 'none'),
    json_argument_to_fresh_text_floor: round(jsonArg / floorSendFreshJson),
  };)";
}

std::string transport2_script(int calls) {
  const std::string n = std::to_string(calls);
  return std::string(kHelpers) + R"(
  let waiting;
  window.__floor = () => waiting();
  const floorMessage = (event = 'bench-floor') => new Promise((resolve) => { waiting = resolve; dispatchEvent(new Event(event)); });
  const switchStages = (detail) => dispatchEvent(new CustomEvent('bench-stages', {detail}));
  const stagesOff = () => new Promise((resolve) => { window.__stages = resolve; switchStages('stages-off'); });
  for (let i = 0; i < 50; i++) { await b.invoke('plugin:bench|small'); await floorMessage(); }  // warm-up
  switchStages('stages-on');
  const [small, floorSmall, hopFloor] = await interleaved()" +
         n +
         R"(, [() => b.invoke('plugin:bench|small'), floorMessage, () => floorMessage('bench-floor-hop')]);
  const native = await stagesOff();
  return {
    transport: 'posted message',
    rows: [row('small call (mean of )" +
         n + R"()', small.mean_ms, floorSmall.mean_ms, '<= 1.15')],
    ...smallCall(small, floorSmall, hopFloor, native,
      ['native_ui_message_handler', 'native_command_and_reply_posted', 'native_posted_to_ui_thread_and_evaluation']),
    raw_1mib_ms: round(await meanMs(5, () => b.invoke('plugin:bench|raw', {size: MiB}))),
    raw_16mib_ms: round(await meanMs(1, () => b.invoke('plugin:bench|raw', {size: 16 * MiB}))),
  };)";
}

// Before the bridge's scripts: a stand-in for fetch that, when the page asks for it, answers IPC
// requests at once ('answer') or never ('hold'), so that the page side's own cost can be timed.
constexpr const char* kFetchStandIn = R"(
(() => {
  const real = window.fetch;
  window.fetch = function (url, init) {
    const mode = window.__benchFetch;
    if (mode && typeof url === 'string' && url.startsWith('ipc:')) {
      if (mode === 'hold') return new Promise(() => {});
      return Promise.resolve(new Response('"pong"', {headers: {'Content-Type': 'application/json', 'Kestravo-Response': 'ok'}}));
    }
    return real.call(window, url, init);
  };
})();)";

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
    for (const char* c : {"small", "raw", "text", "length", "byte_count"})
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
          out.insert(out.begin(), platform::DocumentScript(kFetchStandIn, true));
          out.emplace_back(
              "addEventListener('bench-floor', () => window.webkit.messageHandlers.ipc.postMessage('floor'));"
              "addEventListener('bench-floor-hop', () => "
              "window.webkit.messageHandlers.ipc.postMessage('floor-hop'));"
              "addEventListener('bench-stages', (e) => "
              "window.webkit.messageHandlers.ipc.postMessage(e.detail))",
              true, bridge::kBridgeWorld);
          return out;
        };
        setup.schemes.emplace_back("floor", [&shell](platform::WebviewId, platform::SchemeRequest request,
                                                     platform::SchemeResponder respond) {
          if (request.body)
            (void)request.body->read(SIZE_MAX - 1);  // what the floor is sent is read, as the bridge does
          const auto size = std::stoul(request.url.substr(request.url.rfind('/') + 1));
          platform::SchemeResponse r;
          r.headers = {{"Content-Type", "application/octet-stream"}, {"Access-Control-Allow-Origin", "*"}};
          r.body.assign(floor_body().begin(), floor_body().begin() + static_cast<std::ptrdiff_t>(size));
          if (request.url.ends_with("?hop"))  // answered from a worker, as a command answers
            shell.workers().submit(
                [respond = std::move(respond), r = std::move(r)]() mutable { respond(std::move(r)); });
          else
            respond(std::move(r));
        });
        // Switches the native stage timing on and off; "off" answers with the sums.
        setup.schemes.emplace_back("stages", [](platform::WebviewId, platform::SchemeRequest request,
                                                platform::SchemeResponder respond) {
          platform::SchemeResponse r;
          r.headers = {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}};
          std::string text = "{}";
          if (request.url.ends_with("/on"))
            stages.start();
          else
            text = stages.stop();
          r.body.assign(text.begin(), text.end());
          respond(std::move(r));
        });
        // The bridge's own scheme handler, timed from outside.
        for (auto& [name, handler] : setup.schemes) {
          if (name != bridge::kIpcScheme) continue;
          handler = [inner = handler, &shell](platform::WebviewId id, platform::SchemeRequest request,
                                              platform::SchemeResponder respond) {
            if (!stages.on || request.method != "POST") {
              inner(id, std::move(request), std::move(respond));
              return;
            }
            stages.entered = Clock::now();
            timespec a, b2;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            inner(id, std::move(request), std::move(respond));
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b2);
            static double cpu = 0;
            static long cn = 0;
            cpu += (b2.tv_sec - a.tv_sec) * 1e6 + (b2.tv_nsec - a.tv_nsec) / 1e3;
            if (++cn % 1000 == 0) fprintf(stderr, "handler cpu %.1f us\n", cpu / cn);
            stages.left = Clock::now();
          };
        }
        auto bridged = setup.on_message;
        setup.on_message = [bridged, &shell](platform::WebviewId id, std::string message, std::string url) {
          if (message == "floor") {
            shell.platform().evaluate_script(id, "window.__floor()");
            return;
          }
          // The least a command on a worker can cost: there and back, nothing done.
          if (message == "floor-hop") {
            shell.workers().submit([&shell, id] {
              shell.platform().post(
                  [&shell, id] { shell.platform().evaluate_script(id, "window.__floor()"); });
            });
            return;
          }
          // The posted-message page may not fetch: its stage switch is a message too.
          if (message == "stages-on" || message == "stages-off") {
            if (message == "stages-on")
              stages.start();
            else
              shell.platform().evaluate_script(id, "window.__stages(" + stages.stop() + ")");
            return;
          }
          stages.entered = Clock::now();
          bridged(id, std::move(message), std::move(url));
          stages.left = Clock::now();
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
