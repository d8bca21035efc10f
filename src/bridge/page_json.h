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

// The message for input nested deeper than `limit`.
std::string too_deep_message(std::size_t limit);

// Parses a JSON document as the library's own parser does (document order; a repeated key keeps
// its first place and its last value), refusing nesting deeper than `max_depth`. The error is the
// parser's message or the depth message.
Result<Json> parse_page_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
Result<Json> parse_page_json(std::span<const std::uint8_t> bytes, std::size_t max_depth = kMaxJsonDepth);

}  // namespace kv::bridge
