// The base directories of the path module, by number, in either path style; where the folders come
// from is handed in, so either style's table can be checked anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "formats/path.h"
#include "platform/platform.h"

namespace kv::bridge {

struct FolderSource {
  std::function<std::optional<std::string>(platform::KnownFolder)> known;
  std::function<std::string()> temp;
};

inline constexpr const char* kUnknownPath = "unknown path";

// Base directory `number` (1 to 23), with `path` joined to it when given; for the resource
// directory (11) `path` is first rewritten so that the result stays inside it. Fails with "unknown
// path" for a number outside the table or a folder this system does not have.
Result<std::string> resolve_directory(formats::PathStyle style, const FolderSource& source,
                                      std::string_view identifier, std::int64_t number,
                                      const std::optional<std::string>& path);

}  // namespace kv::bridge
