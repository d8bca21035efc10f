// libFuzzer target for the text formats read from update manifests and the invoke key's Z85:
// whatever parses must write back to a text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/rfc3339.h"
#include "formats/semver.h"
#include "formats/z85.h"

using namespace kv::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The version grammar is strict, so the text form is exactly the input.
  if (auto v = SemVer::parse(text)) {
    if (v->to_string() != text || compare(*v, *v) != 0 || differs(*v, *v)) std::abort();
  }

  if (auto d = parse_rfc3339(text)) {
    auto written = format_rfc3339(*d);
    if (!written) std::abort();
    auto again = parse_rfc3339(*written);
    if (!again || !(*again == *d)) std::abort();
  }

  if (auto bytes = z85_decode(text)) {
    auto written = z85_encode(*bytes);
    if (!written || *written != text) std::abort();
  }
  return 0;
}
