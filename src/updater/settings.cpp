/*
 * Turns the updater's JSON section into a typed UpdaterSettings, stopping at the first problem and
 * returning its message as the error. read_settings fetches each value through member() and hands
 * it to a small reader that checks the JSON type before converting it. The transport rule is a
 * separate step: read_settings does not look at an endpoint's scheme, so a caller that needs https
 * must also pass the finished settings to check_endpoints.
 */
#include "updater/settings.h"

#include "formats/url.h"

namespace kv::updater {

namespace {

// The member under its camelCase name or its kebab-case alias; null when neither is present.
const Json* member(const Json& object, const char* camel, const char* kebab) {
  // When both spellings are present the camelCase one wins and the alias is ignored without an
  // error. A key holding JSON null still returns a pointer, so callers can tell null from absent.
  if (auto it = object.find(camel); it != object.end()) return &*it;
  if (kebab)
    if (auto it = object.find(kebab); it != object.end()) return &*it;
  return nullptr;
}

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    // Signed, unsigned and floating-point numbers are separate value types in the JSON library,
    // and all of them land here.
    default:
      return "a number";
  }
}

Error invalid_type(const char* key, const Json& value, const char* expected) {
  return fail("invalid type: " + type_name(value) + ", expected " + expected + " for `" + key + "`");
}

Result<bool> read_flag(const Json& section, const char* camel, const char* kebab) {
  const Json* v = member(section, camel, kebab);
  // Only an absent flag means false; an explicit null is a type error. The error names the
  // camelCase key even if the section used the alias.
  if (!v) return false;
  if (!v->is_boolean()) return invalid_type(camel, *v, "a boolean");
  return v->get<bool>();
}

Result<std::vector<std::string>> read_strings(const Json* v, const char* key) {
  std::vector<std::string> out;
  // An absent list reads as an empty one, so a section without endpoints is accepted here. Null is
  // not an array and fails below.
  if (!v) return out;
  if (!v->is_array()) return invalid_type(key, *v, "a sequence");
  for (const auto& item : *v) {
    // One wrong item fails the whole list, and the message gives the item's type: ["a", 3] under
    // `endpoints` yields "invalid type: a number, expected a string for `endpoints`".
    if (!item.is_string()) return invalid_type(key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::optional<WindowsInstallerSettings>> read_windows(const Json* v) {
  // Here null counts as absent, unlike in the other readers. An empty object is different: it
  // yields a present value with the default Passive mode and no arguments.
  if (!v || v->is_null()) return std::optional<WindowsInstallerSettings>{};
  if (!v->is_object()) return invalid_type("windows", *v, "struct WindowsConfig");
  WindowsInstallerSettings windows;
  if (const Json* mode = member(*v, "installMode", "install-mode")) {
    if (!mode->is_string()) return invalid_type("installMode", *mode, "a string");
    const auto word = mode->get<std::string>();
    // The match is exact and case-sensitive, so "BasicUi" or "basic-ui" is rejected although the
    // key itself has a kebab-case alias.
    if (word == "basicUi")
      windows.installMode = InstallMode::BasicUi;
    else if (word == "quiet")
      windows.installMode = InstallMode::Quiet;
    else if (word == "passive")
      windows.installMode = InstallMode::Passive;
    else
      return fail("unknown variant `" + word + "`, expected one of `basicUi`, `quiet`, `passive`");
  }
  auto args = read_strings(member(*v, "installerArgs", "installer-args"), "installerArgs");
  if (!args) return Error{args.error()};
  windows.installerArgs = std::move(*args);
  return std::optional<WindowsInstallerSettings>(std::move(windows));
}

}  // namespace

Result<UpdaterSettings> read_settings(const Json& section) {
  if (!section.is_object()) return invalid_type("updater", section, "struct Config");
  UpdaterSettings s;
  // Each row ties a field of the local `s` to its two spellings, so a new flag needs one row and
  // no further code. The pointers are good only while `s` is in this function.
  struct Flag {
    bool* target;
    const char* camel;
    const char* kebab;
  } flags[] = {
      {&s.dangerousInsecureTransportProtocol, "dangerousInsecureTransportProtocol",
       "dangerous-insecure-transport-protocol"},
      {&s.dangerousAcceptInvalidCerts, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
      {&s.dangerousAcceptInvalidHostnames, "dangerousAcceptInvalidHostnames",
       "dangerous-accept-invalid-hostnames"},
  };
  for (const auto& f : flags) {
    auto v = read_flag(section, f.camel, f.kebab);
    if (!v) return Error{v.error()};
    *f.target = *v;
  }
  auto endpoints = read_strings(member(section, "endpoints", nullptr), "endpoints");
  if (!endpoints) return Error{endpoints.error()};
  for (const auto& e : *endpoints) {
    // Each endpoint must be an absolute URL; template braces are fine in a path.
    auto parsed = formats::Url::parse(e);
    if (!parsed) return fail(parsed.error() + " for `endpoints`");
  }
  s.endpoints = std::move(*endpoints);

  // The one member that must be present; the others fall back to defaults.
  const Json* pubkey = member(section, "pubkey", nullptr);
  if (!pubkey) return fail("missing field `pubkey`");
  if (!pubkey->is_string()) return invalid_type("pubkey", *pubkey, "a string");
  s.pubkey = pubkey->get<std::string>();

  auto windows = read_windows(member(section, "windows", nullptr));
  if (!windows) return Error{windows.error()};
  s.windows = std::move(*windows);
  return s;
}

Result<void> check_endpoints(const UpdaterSettings& settings) {
  // With the flag set no endpoint is examined at all. Without it, an empty list passes because the
  // loop has nothing to reject.
  if (settings.dangerousInsecureTransportProtocol) return {};
  for (const auto& e : settings.endpoints) {
    auto url = formats::Url::parse(e);
    if (!url || url->scheme() != "https") return fail(kInsecureEndpointMessage);
  }
  return {};
}

}  // namespace kv::updater
