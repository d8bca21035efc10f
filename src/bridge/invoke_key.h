// The invoke key: proof that a call comes from a page into which this run injected its scripts.
// Never logged, never shown.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace kv::bridge {

// 16 bytes of the OS random source, Z85-encoded: 20 characters.
Result<std::string> make_invoke_key(platform::Platform& platform);

// Byte-for-byte comparison in time that does not depend on where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace kv::bridge
