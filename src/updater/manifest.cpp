/*
 * Turns the body of an endpoint answer into a checked UpdateManifest and picks one package from
 * it. The steps run in order: parse_body yields JSON, read_manifest checks its fields, and
 * select_package chooses by platform key, with describe giving a summary for logs. A manifest from
 * read_manifest holds either a platform map or a single flat package, not both, and the later
 * functions rely on that when they dereference `flat`. Errors travel as Result values, and the
 * first problem met ends the reading.
 */
#include "updater/manifest.h"

#include "common/log.h"
#include "formats/url.h"

namespace kv::updater {

namespace {

using Json = ManifestJson;

// Longest string quoted in a message; the rest is cut (a manifest may carry huge strings).
constexpr std::size_t kQuotedLimit = 120;

// The value must hold a string, as get_ref throws for any other type.
std::string quoted(const Json& value) {
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() <= kQuotedLimit) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The cut counts bytes and may split a multi-byte UTF-8 character; the `replace` handler turns
  // the broken tail into U+FFFD where the default handler would throw. The dots land after the
  // closing quote.
  return Json(text.substr(0, kQuotedLimit)).dump(-1, ' ', false, Json::error_handler_t::replace) + "...";
}

// What was found, in the words of the "invalid type" messages.
std::string found(const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
    case T::number_unsigned:
      return "integer `" + value.dump() + "`";
    case T::number_float:
      return "floating point `" + value.dump() + "`";
    case T::string:
      return "string " + quoted(value);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    // Binary and discarded values end here; JSON text that parses yields neither.
    default:
      return "value";
  }
}

// A number 5 in `version` gives "invalid type: integer `5`, expected a string".
Error invalid_type(const Json& value, const char* expected) {
  return fail("invalid type: " + found(value) + ", expected " + expected);
}

// The member, or null when absent.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  // The pointer refers into `object`, so it is valid only while that value lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

// An optional string member: absent and null are none.
Result<std::optional<std::string>> optional_string(const Json& object, const char* name) {
  const Json* v = member(object, name);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid_type(*v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> absolute_url(const std::string& text) {
  auto url = formats::Url::parse(text);
  if (!url) return fail(url.error());
  return url->href();
}

// Both fields are checked for presence and type before the URL is parsed, so a missing signature
// is reported ahead of a malformed URL.
Result<PlatformPackage> read_platform_package(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PlatformPackage");
  const Json* url = member(value, "url");
  if (!url) return fail("missing field `url`");
  if (!url->is_string()) return invalid_type(*url, "a string");
  const Json* signature = member(value, "signature");
  if (!signature) return fail("missing field `signature`");
  if (!signature->is_string()) return invalid_type(*signature, "a string");
  auto href = absolute_url(url->get<std::string>());
  if (!href) return fail(href.error());
  return PlatformPackage{std::move(*href), signature->get<std::string>()};
}

// Deepest nesting of arrays and objects, counted without parsing; stops once past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    // Brackets inside strings don't count: `[{"a":"]"}]` gives 2. The escape flag keeps `\"` from
    // ending the string early.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The result is then limit + 1, enough for the caller's comparison.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closing brackets are ignored at depth 0, as the unsigned counter would wrap;
      // rejecting such text is left to the parser.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<ManifestJson> parse_body(std::span<const std::uint8_t> body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // Runs before the parse, so no deep value is ever built.
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return fail(kDecodeBodyMessage);
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return fail(kDecodeBodyMessage);
  return json;
}

Result<UpdateManifest> read_manifest(const ManifestJson& json) {
  if (!json.is_object()) return invalid_type(json, "struct UpdateManifest");
  UpdateManifest manifest;

  const Json* version = member(json, "version");
  if (!version) return fail("missing field `version`");
  if (!version->is_string()) return invalid_type(*version, "a string");
  // A view into the string held by `json`, which outlives it. Every leading "v" goes, so "vv1.2.3"
  // is parsed as "1.2.3", and "v" alone reaches the parser as empty text.
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = formats::SemVer::parse(text);
  if (!parsed) return fail(parsed.error());
  manifest.version = std::move(*parsed);

  auto notes = optional_string(json, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(json, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date) {
    // The first star opens the Result, the second the optional inside it.
    auto date = formats::parse_rfc3339(**pub_date);
    if (!date) return fail("invalid value for `pub_date`: " + date.error());
    manifest.pub_date = *date;
  }

  const Json* platforms = member(json, "platforms");
  // A null `platforms` counts as absent and leads to the flat form.
  if (platforms && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid_type(*platforms, "a map");
    // Set even for an empty map, which therefore stays in the per-platform form and matches no key
    // later.
    manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      // One bad entry rejects the whole manifest, even if it belongs to another platform.
      auto package = read_platform_package(value);
      if (!package) return fail(package.error());
      manifest.platforms->emplace_back(key, std::move(*package));
    }
    // Top-level `url` and `signature` are not looked at in this form.
    return manifest;
  }

  // Flat form: one package for every platform.
  auto url = optional_string(json, "url");
  if (!url) return fail(url.error());
  // An explicit null ends here too, since optional_string treats it as none.
  if (!*url) return fail("the `url` field was not set on the updater response");
  auto signature = optional_string(json, "signature");
  if (!signature) return fail(signature.error());
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  auto href = absolute_url(**url);
  if (!href) return fail(href.error());
  manifest.flat = PlatformPackage{std::move(*href), std::move(**signature)};
  return manifest;
}

Result<PlatformPackage> select_package(const UpdateManifest& manifest,
                                       const std::optional<std::string>& target,
                                       const std::vector<std::string>& candidates) {
  // The flat package is returned whatever the target or candidates say.
  if (!manifest.platforms) return *manifest.flat;
  auto find = [&](const std::string& key) -> const PlatformPackage* {
    for (const auto& [name, package] : *manifest.platforms)
      if (name == key) return &package;
    return nullptr;
  };
  // An explicit target is final: when its key is missing, the candidates are not tried.
  if (target) {
    if (const auto* package = find(*target)) return *package;
    return fail("the platform `" + *target + "` was not found in the response `platforms` object");
  }
  // Candidate order decides, not map order: with candidates a, b and a map listing b before a, the
  // entry for a is chosen.
  for (const auto& key : candidates) {
    log::debug([&] { return "Searching for updater target '" + key + "' in release data"; });
    if (const auto* package = find(key)) return *package;
  }
  std::string list = "[";
  // Two candidates read `["a", "b"]`; none at all reads `[]`.
  for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::string describe(const UpdateManifest& manifest) {
  std::string text = "version " + manifest.version.to_string();
  // A date that cannot be formatted is left out without failing the description.
  if (manifest.pub_date)
    if (auto date = formats::format_rfc3339(*manifest.pub_date)) text += ", pub_date " + *date;
  if (manifest.platforms) {
    text += ", platforms [";
    for (std::size_t i = 0; i < manifest.platforms->size(); ++i)
      text += (i ? ", " : "") + (*manifest.platforms)[i].first;
    text += "]";
  } else {
    text += ", url " + manifest.flat->url;
  }
  return text;
}

}  // namespace kv::updater
