#include "app/config.h"

#include <cstdlib>
#include <iostream>

#include "kestravo/build_config.h"

namespace kv {

std::string web_host_root() { return std::string("https://") + build::kWebHost; }

AppConfig make_app_config() {
  AppConfig config;
  WindowEntry main;
  main.url = web_host_root() + "/";
  config.windows.push_back(std::move(main));
  config.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"kestravo"})}}}};
  config.plugins["updater"] = Json{
      {"endpoints",
       Json::array({web_host_root() + "/api/v1/desktop-update/{{target}}/{{current_version}}"})},
      {"pubkey", build::kUpdaterPubkey}};
  return config;
}

PackageMetadata make_package_metadata() {
  PackageMetadata package;
  auto version = formats::SemVer::parse(build::kVersion);
  if (!version) {
    // A constant that does not parse is a programming error.
    std::cerr << "package version does not parse: " << version.error() << "\n";
    std::abort();
  }
  package.version = *version;
  return package;
}

}  // namespace kv
