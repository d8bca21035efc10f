/*
 * Makes the random key that marks a run's own pages and compares a given key with the expected one
 * without leaking where they differ.
 */
#include "bridge/invoke_key.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "formats/z85.h"

namespace kv::bridge {

Result<std::string> make_invoke_key(platform::Platform& platform) {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform.random_bytes(bytes)) return fail("the operating system's random source failed");
  auto key = formats::z85_encode(bytes);
  // Runs before the encoding result is checked, so the raw bytes are wiped on both paths.
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) return fail(key.error());
  return std::move(*key);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // The length is no secret (always 20); only equal lengths are compared.
  if (expected.size() != given.size()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace kv::bridge
