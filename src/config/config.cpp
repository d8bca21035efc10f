/*
 * Assembles the application configuration and the package metadata from constants fixed at build
 * time, with debug-build options applied on top from an environment variable.
 */
#include "config/config.h"

#include <cstdlib>
#include <stdexcept>

#include "config/debug_build.h"
#include "kestravo/build_config.h"

namespace kv {

std::string web_host_root() {
  return std::string("https://") + build::kWebHost;
}

AppConfig make_app_config() {
  AppConfig config;
  WindowEntry main;
  main.url = web_host_root() + "/";
  config.windows.push_back(std::move(main));
  // The variable's value is passed on as getenv returns it, which is a null pointer when it is not
  // set.
  apply_debug_build_options(config, kDebugBuild, std::getenv(kDevUrlVariable));
  config.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"kestravo"})}}}};
  config.plugins["updater"] = Json{
      {"endpoints", Json::array({web_host_root() + "/api/v1/desktop-update/{{target}}/{{current_version}}"})},
      {"pubkey", build::kUpdaterPubkey}};
  return config;
}

Result<PackageMetadata> make_package_metadata() {
  return make_package_metadata(build::kVersion);
}

// Takes the version as text, so that a failed parse can be produced with a value other than the
// built-in one.
Result<PackageMetadata> make_package_metadata(std::string_view version_text) {
  PackageMetadata package;
  auto version = formats::SemVer::parse(version_text);
  // A constant that does not parse is a build fault; it ends start-up as a failed context build.
  if (!version) return fail("package version does not parse: " + version.error());
  package.version = *version;
  return package;
}

}  // namespace kv
