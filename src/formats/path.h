// Lexical path operations in two styles, as pure functions: nothing here touches the file system or
// reads the process's state (the current directory of `resolve` is an argument).
//
// Windows style: "\" is the separator and "/" is accepted as one; a path may start with a prefix:
// a drive "C:", a UNC share "\\server\share", a device "\\.\NAME", or a verbatim form "\\?\C:",
// "\\?\UNC\server\share", "\\?\name" (inside verbatim paths only "\" separates). POSIX style: "/"
// separates, there are no prefixes.
//
// A path decomposes into: an optional prefix, an optional root, then components: "." (kept only at
// the start of a relative path, and everywhere in verbatim paths), ".." and ordinary names. Empty
// components (repeated separators) and other "." components are not components at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::formats {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// "\" / "/" and the path-list delimiter ";" / ":".
char path_separator(PathStyle style);
char path_delimiter(PathStyle style);

// Lexical normalisation: prefix and root kept, "." dropped, ".." removes the preceding name (at the
// root it is dropped, at the start of a relative path it stays), names joined with the style's
// separator; "\\?\C:\..." is shortened to "C:\..." where both mean the same file. A trailing
// separator of the input is kept (not after a bare drive "C:", where it would mean the root); a
// relative path that cancels out gives "."; "" stays "".
std::string normalize(PathStyle style, std::string_view path);

// The non-empty elements concatenated with a separator between them (an absolute element does not
// replace what came before), then normalised without keeping a trailing separator; "." if empty.
std::string join(PathStyle style, const std::vector<std::string>& paths);

// `base` with `path` pushed onto it: an absolute or prefixed `path` replaces `base`, a rooted one
// ("\x" on Windows) keeps only the prefix of `base`, a relative one is appended after a separator
// (none after a bare drive "C:"). Not normalised, except onto a verbatim base, where "." and ".."
// are applied because such paths are taken literally by the system.
std::string append(PathStyle style, std::string_view base, std::string_view path);

// `cwd` with each element of `paths` pushed onto it in turn, then normalised (no trailing
// separator). A drive-relative element "D:x" resolves against `cwd` when that is on drive D,
// otherwise against the root of D.
std::string resolve(PathStyle style, std::string_view cwd, const std::vector<std::string>& paths);

// The path without its last component, as written (separators not rewritten). Fails when there is
// no component after the prefix and root: "", "/", "C:\", "C:", "\\server\share". The parent of a
// single relative component ("a", ".", "..") is "".
Result<std::string> dirname(PathStyle style, std::string_view path);

// The text after the last dot of the file name. Fails when there is no file name (the last
// component is ".." or there is none), no dot, or the only dot leads the name (".bashrc").
// "a." has the empty extension.
Result<std::string> extname(PathStyle style, std::string_view path);

// The file name (the last component when it is an ordinary name), with `ext` removed from its end
// when it ends with it.
Result<std::string> basename(PathStyle style, std::string_view path,
                             std::optional<std::string_view> ext = std::nullopt);

// Windows: a prefix and a root ("C:\x", "\\server\share", "\\?\..."); "\x" and "C:x" are not.
// POSIX: starts with "/".
bool is_absolute(PathStyle style, std::string_view path);

// Rewrites `path` so that it stays below whatever directory it is appended to: the prefix is
// dropped, the root becomes "_root_", each ".." becomes "_up_", "." is dropped, names stay. The
// result is relative (never absolute, rooted or prefixed) and "" when nothing remains.
std::string resource_relative(PathStyle style, std::string_view path);

}  // namespace kv::formats
