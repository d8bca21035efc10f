// Event names: what may name an event that pages listen for and the native side emits.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kv::formats {

// A letter or digit in the Unicode sense: the property Alphabetic, or the general category Nd,
// Nl or No.
bool is_unicode_alphanumeric(char32_t code_point);

// Unicode letters and digits and "-", "/", ":", "_" pass, so does the empty name. Anything else,
// bytes that are not UTF-8 included, fails with the refusal text, which quotes the name (with
// ill-formed bytes replaced by U+FFFD, so the text is always UTF-8).
Result<void> check_event_name(std::string_view name);

}  // namespace kv::formats
