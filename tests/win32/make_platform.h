// The Win32 backend made as the program makes it, with the program's name as its one argument.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace kv::testing {

inline Result<std::unique_ptr<platform::Platform>> make_win32_platform() {
  int argc = 1;
  char name[] = "kestravo";
  char* args[] = {name, nullptr};
  char** argv = args;
  return platform::create_platform(argc, argv);
}

}  // namespace kv::testing
