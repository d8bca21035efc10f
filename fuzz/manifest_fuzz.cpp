// libFuzzer target for the update-manifest reader: any body must read as a manifest or fail with
// a message, and a manifest that reads must yield a package choice or a message, never a crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "updater/manifest.h"

using namespace kv::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = parse_body(std::span<const std::uint8_t>(data, size));
  if (!json) {
    if (json.error() != kDecodeBodyMessage) std::abort();
    return 0;
  }
  // Whatever was accepted can be written back (the page receives it as rawJson).
  (void)json->dump(-1, ' ', false, ManifestJson::error_handler_t::strict);
  auto manifest = read_manifest(*json);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  if (!manifest->platforms && !manifest->flat) std::abort();
  for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("linux-x86_64")}) {
    auto package = select_package(*manifest, target, {"linux-x86_64-deb", "linux-x86_64"});
    if (!package && package.error().empty()) std::abort();
  }
  (void)describe(*manifest);
  return 0;
}
