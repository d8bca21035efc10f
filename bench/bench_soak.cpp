// The bridge soak (tests/e2e/bridge_pages/soak.js) at full size in the real engine: 64 calls in
// flight, half the calls over the custom scheme, half over posted messages (a page whose content
// security policy blocks the scheme). Prints one JSON object per stage: calls per second, failures
// and the resident memory of this (the UI) process after a warm-up and at the end.
//   bench_soak [calls=20000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "app/run.h"
#include "bench_report.h"
#include "platform/gtk/gtk_extras.h"
#include "support/probe_service.h"
#include "window/window_manager.h"

namespace {

using namespace kv;

platform::SchemeResponse html(const std::string& text) {
  platform::SchemeResponse r;
  r.headers = {{"Content-Type", "text/html"}};
  r.body.assign(text.begin(), text.end());
  return r;
}

// The path is fixed at compile time. A file that cannot be opened gives an empty string, and the
// page then has no soak function to call.
std::string soak_script() {
  std::ifstream in(KV_SOAK_SCRIPT);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page path selects the transport, and neighbouring stages with the same page run in one load
// of it.
struct Stage {
  const char* name;
  const char* page;
  int calls;
};

}  // namespace

int main(int argc, char** argv) {
  // At least 2, so that each half gets a call; text that is not a number counts as 0 and is raised
  // to 2.
  const int calls = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20000;
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 101;
  }
  // The warm-up has to stay first, because stage 0 sets the memory baseline. An odd total gives
  // its extra call to the last stage: 7 splits into 3 and 4.
  const Stage stages[] = {{"warm-up", "/scheme.html", 1000},
                          {"custom scheme", "/scheme.html", calls / 2},
                          {"posted message", "/blocked.html", calls - calls / 2}};
  const std::string page = "<!doctype html><html><head><script>" + soak_script() + "</script>";
  // The callbacks below hold these locals by reference, so progress carries over from one page
  // load to the next.
  std::size_t stage = 0;
  long warm_rss = 0;
  int from = 0;
  auto make_context = [] {
    AppContext context = make_app_context().value();
    context.config.windows.at(0).url = "app://localhost/scheme.html";
    testing::grant_probe(context);
    return context;
  };
  return run(
      **platform, {"kestravo"}, make_context,
      [&](Shell& shell) {
        shell.windows().set_asset_handler([page](platform::WebviewId, platform::SchemeRequest request,
                                                 platform::SchemeResponder respond) {
          // The policy forbids connections such as fetch, but not inline scripts, so the soak
          // script in the same page still runs.
          if (request.url.ends_with("/blocked.html"))
            respond(
                html(page + "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'none'\">"));
          else
            respond(html(page));
        });
        shell.windows().set_page_load_listener(
            [&](const WindowRecord& record, const platform::PageLoad& load) {
              // Each finished load comes through here, the first one and the one after navigate(),
              // and continues at the current stage.
              if (load.stage != platform::PageLoad::Stage::Finished || !record.webview) return;
              const auto view = *record.webview;
              // Runs the stages that share this page, one after the other, then moves on.
              auto run_stage = std::make_shared<std::function<void()>>();
              *run_stage = [&shell, view, run_stage, &stage, &stages, &warm_rss, &from] {
                const Stage& current = stages[stage];
                // With the default size the second stage runs soak({calls: 10000, inFlight: 64,
                // seed: 2, from: 1000}).
                const std::string script = "return await soak({calls: " + std::to_string(current.calls) +
                                           ", inFlight: 64, seed: " + std::to_string(stage + 1) +
                                           ", from: " + std::to_string(from) + "})";
                // Counts the calls handed out so far, so the stages start at 0, 1000 and 11000 by
                // default and their ranges do not overlap.
                from += current.calls;
                platform::gtk::call_async_javascript(
                    shell.platform(), view, script,
                    [&shell, view, run_stage, &stage, &stages, &warm_rss](bool ok, std::string result) {
                      const long rss = rss_kib();
                      // Set before the line is printed, so the warm-up reports a growth of 0 and
                      // later stages report theirs against it.
                      if (stage == 0) warm_rss = rss;
                      // The result goes in without quotes, as JSON of its own; a failed script
                      // prints null here and its message on a separate line.
                      std::printf(
                          "{\"stage\": \"%s\", \"result\": %s, \"rss_kib\": %ld, \"rss_growth_kib\": %ld}\n",
                          stages[stage].name, ok ? result.c_str() : "null", rss, rss - warm_rss);
                      if (!ok) std::printf("{\"error\": \"%s\"}\n", result.c_str());
                      std::fflush(stdout);
                      // The end is tested first, so stages[stage] is not read past the array.
                      // After the increment, stage - 1 is the stage just finished: 1 stays on the
                      // same page and runs at once, 2 needs the blocked page, 3 closes the window.
                      if (++stage == std::size(stages)) {
                        shell.windows().destroy("main");
                      } else if (std::string(stages[stage].page) != stages[stage - 1].page) {
                        // The next stage is not started here: the listener starts it when the new
                        // page has finished loading.
                        shell.platform().navigate(view, std::string("app://localhost") + stages[stage].page);
                      } else {
                        (*run_stage)();
                      }
                    });
              };
              // Posted, so that the script call is made after this listener has returned; the
              // copied pointer keeps the function alive until then.
              shell.platform().post([run_stage] { (*run_stage)(); });
            });
      },
      [](Builder& builder) { builder.service(std::make_unique<testing::ProbeService>()); });
}
