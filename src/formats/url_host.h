// Host parsing and percent-encoding shared by the URL parser (internal to src/formats).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "formats/text.h"

namespace kv::formats::url_detail {

// The percent-encode sets, each a superset of the one before it (query and special-query aside).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `in` to `out`, percent-encoding every byte in `set` (all bytes >= 0x80 are).
void percent_encode(std::string_view in, EncodeSet set, std::string& out);

// Parses a host as the URL parser's host state does and returns its serialisation (IPv6 in
// brackets, IPv4 dotted decimal, domains in ASCII, opaque hosts percent-encoded).
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace kv::formats::url_detail
