// Where a download lands. The suggested name comes from the server or the page, so it is outside
// input: only its last path component is used and an existing file is never overwritten.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// The last component of `suggested` under either path style, without control characters; "." and
// ".." and empty names become "download".
std::string safe_download_name(std::string_view suggested);

// `directory / name`, or the first of "stem (1).ext", "stem (2).ext", ... for which `taken` is
// false. `taken` defaults to "exists on disk".
std::filesystem::path unique_download_path(
    const std::filesystem::path& directory, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken = {});

}  // namespace kv
