/*
 * Looks up embedded assets by key in a sorted vector and decompresses them with the streaming
 * Brotli decoder. The constructor does the sorting that the binary search depends on, and the
 * entries are not changed afterwards. A missing key and a damaged stream both come back as an
 * empty optional.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kv::assets {

namespace {

// The decoder is fed and drained in chunks of this size.
constexpr std::size_t kChunk = 4096;

// Lets the smart pointer destroy the decoder on every return path, the failing ones included.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::uint8_t chunk[kChunk];
  std::size_t consumed = 0;

  for (;;) {
    const std::size_t in_len = std::min(kChunk, compressed.size() - consumed);
    std::size_t available_in = in_len;
    const std::uint8_t* next_in = compressed.data() + consumed;
    BrotliDecoderResult result;
    // One piece of input can expand to many chunks, so the decoder is drained until it stops
    // asking for room before more input is offered.
    do {
      std::size_t available_out = kChunk;
      std::uint8_t* next_out = chunk;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.insert(out.end(), chunk, chunk + (kChunk - available_out));
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances by what the decoder took, not by what was offered, so bytes left over after the end
    // of the stream show up in the check below.
    consumed += in_len - available_in;

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (consumed != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here too: nothing is offered, the decoder asks for more, and 0 equals
        // the size.
        if (consumed == compressed.size()) return std::nullopt;  // stream cut short
        break;
      default:
        return std::nullopt;
    }
  }
}

}  // namespace kv::assets
