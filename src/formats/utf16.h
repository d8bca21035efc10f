// UTF-16 text (as Windows hands out command-line arguments and paths) to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kv::formats {

// Each unpaired surrogate becomes U+FFFD; everything else converts exactly.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace kv::formats
