/*
 * Hands out random ids for shared objects and holds a reference to each until its id is closed or
 * its table goes. There is one table per webview, one per window label and one for the
 * application. Objects added through a scope go to the webview's table, while a close tries the
 * webview, then the window, then the application. Each table has its own mutex, apart from the one
 * that guards the maps, and removed objects are let go after the table's lock.
 */
#include "shell/resources.h"

#include <array>

namespace kv {

std::string invalid_resource_message(ResourceId rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

Result<ResourceId> ResourceTable::add(std::shared_ptr<Resource> resource) {
  const std::lock_guard lock(mutex_);
  // Draws again while the id is taken, so a live object is not replaced. The bytes go lowest
  // first: 1, 2, 0, 0 give 1 + 2 * 256 = 513.
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    if (!random_ || !random_(bytes)) return fail("failed to draw a resource id from the random source");
    const ResourceId rid = static_cast<ResourceId>(bytes[0]) | static_cast<ResourceId>(bytes[1]) << 8 |
                           static_cast<ResourceId>(bytes[2]) << 16 | static_cast<ResourceId>(bytes[3]) << 24;
    if (entries_.contains(rid)) continue;
    entries_.emplace(rid, std::move(resource));
    return rid;
  }
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

bool ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> removed;  // released after the lock, in case its destructor is slow
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return false;
  removed = std::move(it->second);
  entries_.erase(it);
  return true;
}

void ResourceTable::clear() {
  // Declared before the lock, so it is destroyed after the unlock, and its references to the
  // objects with it.
  std::unordered_map<ResourceId, std::shared_ptr<Resource>> removed;
  const std::lock_guard lock(mutex_);
  removed.swap(entries_);
}

std::size_t ResourceTable::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

// app_ref_ points at the member app_ without owning it, so search_order can list it beside the
// others; copies of it must not be used after this object is gone.
ResourceTables::ResourceTables(RandomSource random)
    : random_(random), app_(std::move(random)), app_ref_(std::shared_ptr<ResourceTable>(), &app_) {}

std::shared_ptr<ResourceTable> ResourceTables::webview(std::uint64_t webview) const {
  const std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview);
  return it == webviews_.end() ? nullptr : it->second;
}

// Creates the table on first use, unlike webview(), which returns null when open_webview has not
// run or the table was dropped.
std::shared_ptr<ResourceTable> ResourceTables::window(const std::string& label) {
  const std::lock_guard lock(mutex_);
  auto& table = windows_[label];
  if (!table) table = std::make_shared<ResourceTable>(random_);
  return table;
}

void ResourceTables::open_webview(std::uint64_t webview) {
  const std::lock_guard lock(mutex_);
  auto& table = webviews_[webview];
  if (!table) table = std::make_shared<ResourceTable>(random_);
}

void ResourceTables::drop_webview(std::uint64_t webview) {
  std::shared_ptr<ResourceTable> dropped;
  const std::lock_guard lock(mutex_);
  if (auto it = webviews_.find(webview); it != webviews_.end()) {
    dropped = std::move(it->second);
    webviews_.erase(it);
  }
}

void ResourceTables::drop_window(const std::string& label) {
  std::shared_ptr<ResourceTable> dropped;
  const std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    dropped = std::move(it->second);
    windows_.erase(it);
  }
}

Result<ResourceId> ResourceTables::add(const ResourceScope& scope, std::shared_ptr<Resource> resource) {
  auto table = webview(scope.webview);
  // The webview went away while the command ran; nothing would ever release the object.
  if (!table) return fail("webview not found");
  return table->add(std::move(resource));
}

// Returns shared pointers, so a webview or window table dropped meanwhile stays valid for the
// caller. The lock is taken after webview(), which locks the same mutex itself.
std::vector<std::shared_ptr<ResourceTable>> ResourceTables::search_order(const ResourceScope& scope) {
  std::vector<std::shared_ptr<ResourceTable>> order;
  if (auto table = webview(scope.webview)) order.push_back(std::move(table));
  {
    const std::lock_guard lock(mutex_);
    if (auto it = windows_.find(scope.window_label); it != windows_.end()) order.push_back(it->second);
  }
  order.push_back(app_ref_);
  return order;
}

Result<void> ResourceTables::close(const ResourceScope& scope, ResourceId rid) {
  for (const auto& table : search_order(scope))
    if (table->close(rid)) return {};
  return fail(invalid_resource_message(rid));
}

void ResourceTables::clear_all() {
  // The tables are collected under the lock and cleared without it, so a destructor run by clear()
  // may use the maps.
  std::vector<std::shared_ptr<ResourceTable>> tables;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [id, table] : webviews_) tables.push_back(table);
    for (const auto& [label, table] : windows_) tables.push_back(table);
  }
  tables.push_back(app_ref_);
  for (const auto& table : tables) table->clear();
}

}  // namespace kv
