#include "formats/download_name.h"

#include <system_error>

namespace kv {

std::string safe_download_name(std::string_view suggested) {
  const auto cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  for (const char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
  // Trailing dots and blanks are dropped too: some file systems strip them silently.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty()) return "download";
  // File systems take 255 bytes a name; keep room for a " (n)" suffix and keep a short extension.
  constexpr std::size_t kMaxBytes = 240;
  if (name.size() > kMaxBytes) {
    std::string extension;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
    std::size_t keep = kMaxBytes - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    name = name.substr(0, keep) + extension;
  }
  return name;
}

std::filesystem::path unique_download_path(const std::filesystem::path& directory, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken) {
  auto is_taken = [&](const std::filesystem::path& p) {
    if (taken) return taken(p);
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
  };
  auto candidate = directory / name;
  if (!is_taken(candidate)) return candidate;
  // "archive.tar.gz" -> "archive (1).tar.gz"; a leading dot is part of the stem (".bashrc (1)").
  std::string stem = name, extension;
  const auto first_dot = name.find('.', 1);
  if (first_dot != std::string::npos) {
    stem = name.substr(0, first_dot);
    extension = name.substr(first_dot);
  }
  for (unsigned n = 1;; ++n) {
    candidate = directory / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!is_taken(candidate)) return candidate;
  }
}

}  // namespace kv
