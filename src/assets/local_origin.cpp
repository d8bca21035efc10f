/*
 * Answers page requests with embedded assets. A URL is cut down to its path, the path is decoded
 * and normalised, and the result becomes a table key that is tried in up to four forms. The first
 * entry found is sent with a content type taken from the key that matched, not from the URL. A
 * lookup that finds nothing, or throws a standard exception, becomes a status 500 response.
 */
#include "assets/local_origin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "formats/text.h"

namespace kv::assets {

namespace {

// On Windows a backslash splits too, so "a\b" gives the key "/a/b" there, while elsewhere the
// backslash stays part of the name.
bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

platform::SchemeResponse make_response(std::uint16_t status, std::string_view window_origin,
                                       std::string_view content_type, std::vector<std::uint8_t> body) {
  platform::SchemeResponse response;
  response.status = status;
  response.headers.emplace_back(kAllowOriginHeader, std::string(window_origin));
  response.headers.emplace_back(kContentTypeHeader, std::string(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace

std::string request_path(std::string_view url, std::string_view local_origin) {
  url = url.substr(0, url.find_first_of("?#"));
  if (!url.starts_with(local_origin)) return {};
  return std::string(url.substr(local_origin.size()));
}

std::string normalize_asset_path(std::string_view path) {
  // The slash goes before decoding, so an encoded one at the end survives: "/docs/" gives "docs",
  // but "/docs%2F" gives "docs/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = formats::utf8_lossy(formats::percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view normalized_path) {
  std::string key;
  std::size_t start = 0;
  // Empty components vanish, so "docs//a.js" gives "/docs/a.js". For the last component `end`
  // stops at the size, which puts `start` one past it and ends the loop.
  while (start <= normalized_path.size()) {
    std::size_t end = start;
    while (end < normalized_path.size() && !is_separator(normalized_path[end])) ++end;
    if (end > start) {
      key += '/';
      key.append(normalized_path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // Only the last component counts, so the dot in "/v1.2/readme" is not taken for an extension.
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& [ext, type] : kTypes) {
      // The sizes are compared first because std::equal reads as many characters from the
      // extension as the table entry has. Only the key's letters are lowered, so ".JS" matches
      // ".js" and the table entries must stay in lower case.
      if (extension.size() == ext.size() &&
          std::equal(ext.begin(), ext.end(), extension.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
          })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

platform::SchemeResponse serve_local_origin(const AssetTable& table, const platform::SchemeRequest& request,
                                            std::string_view local_origin, std::string_view window_origin) {
  try {
    const std::string path = normalize_asset_path(request_path(request.url, local_origin));
    const std::string key = asset_key(path);
    // The key itself, as a page without extension, as a folder, and finally the loader page.
    const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
    // A request for "/guide" with only "/guide.html" in the table misses once, hits on the second
    // try and is sent as text/html.
    for (const std::string& candidate : candidates) {
      // An entry that fails to decompress counts as missing.
      std::optional<std::vector<std::uint8_t>> content = table.get(candidate);
      if (!content) continue;
      return make_response(200, window_origin, content_type_for(candidate), std::move(*content));
    }
    // Reached only when "/index.html" cannot be read either. The message names the normalised
    // path, not the key.
    return make_response(500, window_origin, "text/plain", bytes_of(kNotFoundPrefix + path));
  } catch (const std::exception& error) {
    return make_response(500, window_origin, "text/plain", bytes_of(error.what()));
  }
}

platform::SchemeHandler local_origin_handler(const AssetTable& table, std::string local_origin,
                                             std::string window_origin) {
  // Both origins are moved into the closure, while the table is held by reference. The answer is
  // given before the handler returns.
  return [&table, local_origin = std::move(local_origin), window_origin = std::move(window_origin)](
             platform::WebviewId, platform::SchemeRequest request, platform::SchemeResponder respond) {
    respond(serve_local_origin(table, request, local_origin, window_origin));
  };
}

}  // namespace kv::assets
