// The compiled-in bundle the shell is built from; read-only after start-up.
#pragma once

#include <optional>
#include <string>

#include "app/config.h"
#include "assets/asset_table.h"
#include "bridge/acl/access.h"
#include "bridge/acl/catalogue.h"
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

// Builds the context. Large and entirely inline; runs on its own big-stack thread at start-up.
AppContext make_app_context();

}  // namespace kv
