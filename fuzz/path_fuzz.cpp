// libFuzzer target for the path functions of both styles. Input: up to three paths separated by
// NUL bytes. Beyond running cleanly: normalising is idempotent, and a path rewritten to stay below
// a directory is never absolute, rooted, prefixed or able to climb out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/path.h"

namespace {

using namespace kv::formats;

// The views need not end in NUL, hence the explicit lengths in the format. Aborting is what makes
// libFuzzer record the input as a failure.
void fault(const char* what, PathStyle style, std::string_view in, std::string_view out) {
  std::fprintf(stderr, "%s (%s): [%.*s] -> [%.*s]\n", what, style == PathStyle::Windows ? "windows" : "posix",
               static_cast<int>(in.size()), in.data(), static_cast<int>(out.size()), out.data());
  std::abort();
}

// Needs at least one part, since parts[0] is read unconditionally. Properties are asserted through
// fault(); calls cast to void are run only to show that they finish cleanly.
void check(PathStyle style, const std::vector<std::string>& parts) {
  const std::string& path = parts[0];
  const std::string normal = normalize(style, path);
  if (normalize(style, normal) != normal) fault("normalize not idempotent", style, path, normal);
  // Empty must map to empty and nothing else may: a path such as "a/.." that cancels itself out
  // still has to normalise to some text.
  if (path.empty() != normal.empty()) fault("normalize lost or made up a path", style, path, normal);

  const std::string below = resource_relative(style, path);
  if (is_absolute(style, below)) fault("resource_relative gave an absolute path", style, path, below);
  if (!below.empty()) {
    // Normalising after the join resolves any ".." left in the relative path, so an escape shows
    // up as a lost base prefix.
    const std::string joined =
        normalize(style, append(style, style == PathStyle::Windows ? "C:\\base" : "/base", below));
    const std::string base = style == PathStyle::Windows ? "C:\\base" : "/base";
    if (!joined.starts_with(base)) fault("resource_relative climbs out", style, path, joined);
    // The prefix test alone would accept "/base2", which starts with "/base"; the character right
    // after the base must be a separator. A result equal to the base itself passes.
    if (joined.size() > base.size() && joined[base.size()] != path_separator(style))
      fault("resource_relative climbs out", style, path, joined);
  }

  (void)join(style, parts);
  const std::string resolved = resolve(style, style == PathStyle::Windows ? "C:\\cwd" : "/cwd", parts);
  if (!is_absolute(style, resolved)) fault("resolve gave a relative path", style, path, resolved);
  if (parts.size() > 1) (void)append(style, parts[0], parts[1]);
  (void)dirname(style, path);
  (void)extname(style, path);
  (void)basename(style, path);
  if (parts.size() > 1) (void)basename(style, path, parts[1]);
  (void)is_absolute(style, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  // Yields one to three parts: empty input gives one empty part, "a", NUL, "b" gives two, and
  // whatever follows a third NUL is dropped. The piece is stored before the break so that the last
  // one, which has no NUL after it, is kept.
  while (parts.size() < 3) {
    const auto nul = rest.find('\0');
    parts.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  check(PathStyle::Posix, parts);
  check(PathStyle::Windows, parts);
  return 0;
}
