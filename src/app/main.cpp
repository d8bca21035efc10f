#include <iostream>

#include "app/run.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto platform = kv::platform::create_platform(argc, argv);
  if (!platform) {
    std::cerr << "Failed to setup app: " << platform.error() << "\n";
    return kv::kStartupFailureExitCode;
  }
  return kv::run(**platform, std::move(args));
}
