// The program's own start-up path (context, services, shell, window, webview) with the start page
// replaced by the URL in argv[1]; reports at the first finished page load and closes the window.
#include "app/run.h"
#include "bench_report.h"
#include "window/window_manager.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string url = argv[1];
  auto platform = kv::platform::create_platform(argc, argv);
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 101;
  }
  auto make_context = [&url] {
    kv::AppContext context = kv::make_app_context().value();
    context.config.windows.at(0).url = url;
    return context;
  };
  return kv::run(**platform, {"kestravo"}, make_context, [](kv::Shell& shell) {
    shell.windows().set_page_load_listener(
        [&shell](const kv::WindowRecord&, const kv::platform::PageLoad& load) {
          static bool reported = false;
          if (load.stage != kv::platform::PageLoad::Stage::Finished || reported) return;
          reported = true;
          report_first_load();
          shell.platform().post([&shell] { shell.windows().destroy("main"); });
        });
  });
}
