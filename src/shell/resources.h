// Resource tables: objects that outlive one command (images, menus, pending updates, downloaded
// packages) kept for the page under random 32-bit ids. One table per webview, one per window and
// one for the application; commands put what they create in the calling webview's table.
//
// Handles are typed: a lookup for one kind that finds an object of another kind fails exactly as
// an unknown id does. Every table has its own lock, held for one lookup, insert or removal; the
// objects are shared, so a command may keep using one after the page has closed its id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace kv {

using ResourceId = std::uint32_t;

// Base of everything a table holds; the dynamic type is the handle's kind.
class Resource {
 public:
  virtual ~Resource() = default;
};

// "The resource id {rid} is invalid."
std::string invalid_resource_message(ResourceId rid);

// Fills the span with random bytes; false when the random source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

class ResourceTable {
 public:
  explicit ResourceTable(RandomSource random) : random_(std::move(random)) {}
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  // Stores the object under a new id: four random bytes, drawn again while the id is taken.
  Result<ResourceId> add(std::shared_ptr<Resource> resource);

  // The object of kind T under `rid`; fails with the invalid-id message when there is none or it
  // is of another kind.
  template <typename T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    auto typed = std::dynamic_pointer_cast<T>(find(rid));
    if (!typed) return fail(invalid_resource_message(rid));
    return typed;
  }

  // Removes the object under `rid`, of any kind; false when there is none.
  bool close(ResourceId rid);
  void clear();
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(ResourceId rid) const;

  RandomSource random_;
  mutable std::mutex mutex_;
  std::unordered_map<ResourceId, std::shared_ptr<Resource>> entries_;
};

// Where a call came from: its webview and that webview's window.
struct ResourceScope {
  std::uint64_t webview = 0;
  std::string window_label;
};

// The tables of the application, of every window (by label) and of every live webview (by id).
class ResourceTables {
 public:
  explicit ResourceTables(RandomSource random);
  ResourceTables(const ResourceTables&) = delete;
  ResourceTables& operator=(const ResourceTables&) = delete;

  ResourceTable& app() { return app_; }
  // The table of a live webview; null once the webview is gone (or before it was opened).
  std::shared_ptr<ResourceTable> webview(std::uint64_t webview) const;
  // The window's table, created on first use.
  std::shared_ptr<ResourceTable> window(const std::string& label);

  // A webview's table exists from its creation until it goes away, together with its objects.
  void open_webview(std::uint64_t webview);
  void drop_webview(std::uint64_t webview);
  void drop_window(const std::string& label);

  // Stores the object in the calling webview's table.
  Result<ResourceId> add(const ResourceScope& scope, std::shared_ptr<Resource> resource);

  // Looks in the calling webview's table, then its window's, then the application's.
  template <typename T>
  Result<std::shared_ptr<T>> get(const ResourceScope& scope, ResourceId rid) {
    for (const auto& table : search_order(scope))
      if (auto found = table->get<T>(rid)) return found;
    return fail(invalid_resource_message(rid));
  }

  // Removes the id from the first table of the lookup order that holds it.
  Result<void> close(const ResourceScope& scope, ResourceId rid);

  // Empties the application's table and every window's and webview's, one after the other (the
  // cleanup before the process exits for an installer). The tables themselves stay.
  void clear_all();

 private:
  std::vector<std::shared_ptr<ResourceTable>> search_order(const ResourceScope& scope);

  RandomSource random_;
  ResourceTable app_;
  // Aliasing pointer to app_, so the search order can hold every table alike.
  std::shared_ptr<ResourceTable> app_ref_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<ResourceTable>> webviews_;
  std::map<std::string, std::shared_ptr<ResourceTable>> windows_;
};

}  // namespace kv
