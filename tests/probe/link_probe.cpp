// Stands in for the installed program in the deep-link tests. It starts like the program (the
// toolkit takes its own options out of the arguments, the deep-link service reads the rest), shows
// a page on the local origin (or the page named by KV_PROBE_URL) and writes what get_current
// answers that page, {"value": ...} or {"error": ...}, to the file named by KV_PROBE_OUT; then it
// exits.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/run.h"
#include "platform/gtk/gtk_extras.h"
#include "shell/shell.h"
#include "window/window_manager.h"

namespace {

constexpr const char* kPage = "<!doctype html><html><head><title>Probe</title></head><body></body></html>";
constexpr const char* kAsk =
    "return await __KESTRAVO_INTERNALS__.invoke('plugin:deep-link|get_current')"
    ".then((value) => ({ value }), (error) => ({ error }))";
constexpr int kNoAnswerExitCode = 3;

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("KV_PROBE_OUT");
  const char* url = std::getenv("KV_PROBE_URL");
  if (!out) {
    std::cerr << "link_probe: KV_PROBE_OUT is not set\n";
    return 2;
  }
  auto platform = kv::platform::create_platform(argc, argv);
  if (!platform) {
    std::cerr << platform.error() << "\n";
    return kv::kStartupFailureExitCode;
  }
  kv::platform::Platform& p = **platform;
  std::vector<std::string> args(argv, argv + argc);
  auto make_context = [url] {
    kv::AppContext context = kv::make_app_context().value();
    context.config.windows.at(0).url = url ? url : "app://localhost/index.html";
    return context;
  };
  bool asked = false;
  const int code = kv::run(p, std::move(args), make_context, [&](kv::Shell& shell) {
    shell.windows().set_asset_handler([](kv::platform::WebviewId, kv::platform::SchemeRequest,
                                         kv::platform::SchemeResponder respond) {
      respond({200, {{"Content-Type", "text/html"}}, {kPage, kPage + std::char_traits<char>::length(kPage)}});
    });
    shell.windows().set_page_load_listener(
        [&](const kv::WindowRecord& record, const kv::platform::PageLoad& load) {
          if (asked || load.stage != kv::platform::PageLoad::Stage::Finished || !record.webview) return;
          asked = true;
          kv::platform::gtk::call_async_javascript(
              p, *record.webview, kAsk, [&p, out](bool ok, std::string result) {
                std::ofstream(out) << (ok ? result : kv::Json{{"script error", result}}.dump()) << "\n";
                p.quit(0);
              });
        });
    std::thread([&p] {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      p.quit(kNoAnswerExitCode);
    }).detach();
  });
  return code;
}
