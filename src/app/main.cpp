#include <string>

#include "app/run.h"

#ifdef _WIN32
#include "platform/windows/system.h"
#endif

int main(int argc, char** argv) {
  auto platform = kv::platform::create_platform(argc, argv);
  if (!platform) return kv::startup_failure(std::string(kv::kSetupFailurePrefix) + platform.error());
#ifdef _WIN32
  // The system's own split of the real command line, in full Unicode: the runtime's argv is a
  // code-page copy that loses what the code page cannot write.
  std::vector<std::string> args = kv::platform::windows_desktop::command_line_arguments();
#else
  // Taken after the toolkit has removed its own options (such as --display), so that only the
  // program's arguments count, e.g. for the deep-link rule of exactly one argument.
  std::vector<std::string> args(argv, argv + argc);
#endif
#ifdef KV_PACKAGE_KIND
  // The program a package of this kind carries: it records the kind, and the updater asks for
  // packages of that kind first.
  const auto make_context = [] {
    auto context = kv::make_app_context();
    if (context) context->config.bundle.type = KV_PACKAGE_KIND;
    return context;
  };
  return kv::run(**platform, std::move(args), make_context);
#else
  return kv::run(**platform, std::move(args));
#endif
}
