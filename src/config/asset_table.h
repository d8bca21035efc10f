// The program's embedded web content: a read-only map from asset key ("/index.html") to
// Brotli-compressed bytes, fixed at build time. Lookups decompress anew on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kv::assets {

// One entry. Both views point at static data (the generated tables, or a test's own arrays).
struct AssetEntry {
  std::string_view key;  // begins with "/", "/" separates components
  std::span<const std::uint8_t> compressed;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<AssetEntry> entries);

  // The decompressed bytes of the entry whose key equals `key` exactly; nothing when there is
  // no such entry or its bytes are not a valid Brotli stream.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;  // sorted by key
};

// Decompresses one complete Brotli stream. Trailing bytes after the end of the stream count as
// corruption: an entry is exactly one stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

// The table built into the program: the loader page under "/index.html".
const AssetTable& embedded_assets();

// The default window icon: the 32 x 32 image of the application icon, straight RGBA.
platform::RgbaImage default_window_icon();

}  // namespace kv::assets
