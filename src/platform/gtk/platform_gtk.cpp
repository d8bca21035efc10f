// Placeholder until the GTK + WebKitGTK backend lands.
#include "platform/platform.h"

namespace kv::platform {

Result<std::unique_ptr<Platform>> create_platform(int&, char**&) {
  return fail("no window system backend in this build yet");
}

}  // namespace kv::platform
