#include "app/config.h"

#include <cstdlib>
#include <stdexcept>

#include "app/debug_build.h"
#include "kestravo/build_config.h"

namespace kv {

std::string web_host_root() { return std::string("https://") + build::kWebHost; }

AppConfig make_app_config() {
  AppConfig config;
  WindowEntry main;
  main.url = web_host_root() + "/";
  config.windows.push_back(std::move(main));
  apply_debug_build_options(config, kDebugBuild, std::getenv(kDevUrlVariable));
  config.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"kestravo"})}}}};
  config.plugins["updater"] = Json{
      {"endpoints",
       Json::array({web_host_root() + "/api/v1/desktop-update/{{target}}/{{current_version}}"})},
      {"pubkey", build::kUpdaterPubkey}};
  return config;
}

PackageMetadata make_package_metadata() { return make_package_metadata(build::kVersion); }

PackageMetadata make_package_metadata(std::string_view version_text) {
  PackageMetadata package;
  auto version = formats::SemVer::parse(version_text);
  // A constant that does not parse is a programming error; thrown on the start-up thread, it
  // ends start-up as a failed context build (exit code 101).
  if (!version) throw std::logic_error("package version does not parse: " + version.error());
  package.version = *version;
  return package;
}

}  // namespace kv
