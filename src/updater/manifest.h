// The update manifest: the JSON body of a successful endpoint answer, read into a checked record,
// and the choice of this platform's package from it. Pure: no I/O.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "formats/rfc3339.h"
#include "formats/semver.h"

namespace kv::updater {

using ManifestJson = nlohmann::ordered_json;

inline constexpr const char* kDecodeBodyMessage = "error decoding response body";
// Deeper JSON is refused as undecodable: writing or copying a value recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct PlatformPackage {
  std::string url;  // absolute, as the URL parser writes it
  std::string signature;
};

struct UpdateManifest {
  formats::SemVer version;
  std::optional<std::string> notes;
  std::optional<formats::DateTime> pub_date;
  // Per-platform form: the map in document order. Unset: the flat form, with `flat` set.
  std::optional<std::vector<std::pair<std::string, PlatformPackage>>> platforms;
  std::optional<PlatformPackage> flat;
};

// The body as JSON; fails with "error decoding response body" for anything that is not a JSON
// text in UTF-8 (or nests deeper than kMaxJsonDepth).
Result<ManifestJson> parse_body(std::span<const std::uint8_t> body);

// Interprets the JSON as a manifest. Texts: "missing field `version`", "invalid type: ...",
// "the `url` field was not set on the updater response", "invalid value for `pub_date`: ...",
// the version parser's or the URL parser's text.
Result<UpdateManifest> read_manifest(const ManifestJson& json);

// The package for this platform: the flat form's, the custom target's entry, or the first of the
// candidate keys present in the map.
Result<PlatformPackage> select_package(const UpdateManifest& manifest,
                                       const std::optional<std::string>& target,
                                       const std::vector<std::string>& candidates);

// A short description of the manifest for diagnostic records.
std::string describe(const UpdateManifest& manifest);

}  // namespace kv::updater
