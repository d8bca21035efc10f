// The compiled-in bundle the shell is built from; read-only after start-up.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "config/acl/access.h"
#include "config/acl/catalogue.h"
#include "config/asset_table.h"
#include "config/config.h"
#include "platform/platform.h"

namespace kv {

struct AppContext {
  AppConfig config;
  PackageMetadata package;
  assets::AssetTable assets;  // views of the static embedded data
  platform::RgbaImage window_icon;
  std::optional<platform::RgbaImage> app_icon;  // none: the window icon serves
  std::string pattern = "brownfield";
  bridge::PermissionCatalogue permissions;
  bridge::AccessTable access_table;  // resolved from `permissions` at build time
  bridge::AccessTable denied_table;
};

// Builds the context from the compiled-in configuration, assets and access rules; runs on its own
// big-stack thread at start-up. Fails only on a build fault (a version or rule that does not parse).
Result<AppContext> make_app_context();

}  // namespace kv
