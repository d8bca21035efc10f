// The seam's contract, held against the test double.
#include "contract/platform_contract.h"
#include "double/fake_platform.h"

namespace kv::testing {
namespace {

struct DoubleBackend {
  static std::unique_ptr<platform::Platform> make() { return std::make_unique<FakePlatform>(); }
  static void settle(platform::Platform& platform) { static_cast<FakePlatform&>(platform).run_posted(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Double, PlatformContract, DoubleBackend);

}  // namespace
}  // namespace kv::testing
