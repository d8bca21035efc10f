// Serves requests of the program's local content origin from the asset table. Every path
// resolves to some page: unknown paths fall back to "/index.html".
#pragma once

#include <string>
#include <string_view>

#include "config/asset_table.h"
#include "platform/headers.h"
#include "platform/platform.h"

namespace kv::assets {

using platform::kAllowOriginHeader;
using platform::kContentTypeHeader;
inline constexpr const char* kNotFoundPrefix = "asset not found: ";

// The asset path that a request URL names: the text after `local_origin`, up to the first "?" or
// "#"; empty when the URL is not under `local_origin`.
std::string request_path(std::string_view url, std::string_view local_origin);

// A request path in the form the lookup works with: one trailing "/" removed, percent-decoded
// (invalid UTF-8 replaced by U+FFFD), empty -> "index.html", else one leading "/" removed.
std::string normalize_asset_path(std::string_view path);

// The table key for a normalised path: a leading "/" and "/" between the components.
std::string asset_key(std::string_view normalized_path);

// Content type of an asset, by the extension of its key.
std::string_view content_type_for(std::string_view key);

// Answers one request of the local content origin with a complete response. `window_origin` is
// the origin of the window whose webview made the request.
platform::SchemeResponse serve_local_origin(const AssetTable& table, const platform::SchemeRequest& request,
                                            std::string_view local_origin, std::string_view window_origin);

// The handler to register for the local asset scheme of a webview in a window whose origin is
// `window_origin`. `table` must outlive the handler.
platform::SchemeHandler local_origin_handler(const AssetTable& table, std::string local_origin,
                                             std::string window_origin);

}  // namespace kv::assets
