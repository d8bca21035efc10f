// JSON from pages: every body and posted message a page sends goes through this parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "shell/command.h"

namespace kv::bridge {

// How deeply arrays and objects of a page's payload may nest. Deeper input is refused before any
// value of that depth is built, so that nothing the page sends can exhaust a thread's stack when
// it is later copied, compared or written out (all of which recurse).
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses a JSON document as the library's own parser does (document order; a repeated key keeps
// its first place and its last value), refusing a payload nested deeper than kMaxJsonDepth.
// `envelope` is the number of levels that wrap the payload in the document (a posted message's
// record is one). The error is the parser's message or "JSON nested deeper than 512 levels".
Result<Json> parse_page_json(std::string_view text, std::size_t envelope = 0);
Result<Json> parse_page_json(std::span<const std::uint8_t> bytes, std::size_t envelope = 0);

// The same through the library's parser alone, the path that malformed input takes; for tests and
// benchmarks that hold the two side by side.
Result<Json> parse_page_json_slowly(std::string_view text, std::size_t envelope = 0);

}  // namespace kv::bridge
