// The seam's contract, held against the GTK backend on the test display.
#include "contract/platform_contract.h"

#include <stdexcept>

#include "e2e/harness.h"
#include "platform/gtk/gtk_extras.h"

namespace kv::testing {
namespace {

struct GtkBackend {
  static std::unique_ptr<platform::Platform> make() {
    int argc = 1;
    char name[] = "kestravo";
    char* args[] = {name, nullptr};
    char** argv = args;
    auto created = platform::create_platform(argc, argv);
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }
  static void settle(platform::Platform&) {
    while (platform::gtk::iterate_main_context(false)) {
    }
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Gtk, PlatformContract, GtkBackend);

}  // namespace
}  // namespace kv::testing
