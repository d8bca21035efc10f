// The seam's contract, held against the Win32 backend (under wine on a virtual X display).
#include <stdexcept>

#include "contract/platform_contract.h"
#include "win32/make_platform.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace kv::testing {
namespace {

struct Win32Backend {
  static std::unique_ptr<platform::Platform> make() {
    auto created = make_win32_platform();
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }
  // Tasks run only inside `run`; what the thread's queue holds is dispatched all the same, so a
  // backend that ran them there would show it.
  static void settle(platform::Platform&) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, PlatformContract, Win32Backend);

}  // namespace
}  // namespace kv::testing
