// libFuzzer target for the minisign key and signature readers and the whole verification, with
// the Base64 decoder's canonical form checked on the way.
//
// Input: public-key file text, a NUL byte, signature file text, a NUL byte, package bytes. Each
// file text is passed both as is (mostly not Base64: exercises the decoder's refusals) and
// Base64-encoded as the updater's settings carry it (reaches the line readers and the checks).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "formats/base64.h"
#include "formats/minisign.h"

namespace {

using namespace kv::formats;

std::string_view next_part(std::string_view& rest) {
  std::size_t nul = rest.find('\0');
  std::string_view part = rest.substr(0, nul);
  rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  return part;
}

// A text that decodes must be the one text that encodes those bytes.
void check_canonical_base64(std::string_view text) {
  auto decoded = base64_decode(text);
  if (decoded && base64_encode(*decoded) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view key_text = next_part(rest);
  std::string_view sig_text = next_part(rest);
  std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

  check_canonical_base64(key_text);
  check_canonical_base64(sig_text);

  (void)minisign::parse_public_key(key_text);
  auto sig = minisign::parse_signature(sig_text);
  if (sig) {
    // Successful reads keep the fields they promise.
    if (sig->trusted_comment.size() > sig_text.size()) std::abort();
  }

  (void)minisign::verify(package, sig_text, key_text);
  auto result = minisign::verify(package, base64_encode(sig_text), base64_encode(key_text));
  if (!result && result.error().empty()) std::abort();
  return 0;
}
