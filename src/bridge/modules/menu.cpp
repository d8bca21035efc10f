// The menu module: menus and items that pages build as resources, shown as a window's menu bar
// or as a context menu. Every menu object is touched on the UI thread only, where the window
// system shows it; a command reaches it there.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "bridge/args.h"
#include "bridge/modules/image.h"
#include "bridge/modules/modules.h"
#include "bridge/modules/support.h"
#include "window/window_manager.h"

namespace kv::bridge {

namespace {

// The kind a page names when it creates or refers to an item. The table below holds the spelling
// used in both directions: kind_of reads it and kind_name writes it, so a new kind needs a row
// there.
enum class ItemKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };
constexpr std::pair<std::string_view, ItemKind> kKinds[] = {
    {"Menu", ItemKind::Menu},       {"MenuItem", ItemKind::MenuItem}, {"Predefined", ItemKind::Predefined},
    {"Submenu", ItemKind::Submenu}, {"Check", ItemKind::Check},       {"Icon", ItemKind::Icon}};

std::string_view kind_name(ItemKind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return name;
  return {};
}

enum class Predefined {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Quit,
  About,
  Services
};
// The text and accelerator are defaults, used when the creation record gives none of its own.
struct PredefinedInfo {
  std::string_view name;
  Predefined item;
  std::string_view text;
  std::string_view accelerator;
};
// Separator stays first, because info falls back to the first row for an item that has none.
constexpr PredefinedInfo kPredefined[] = {
    {"Separator", Predefined::Separator, "", ""},
    {"Copy", Predefined::Copy, "Copy", "CmdOrCtrl+C"},
    {"Cut", Predefined::Cut, "Cut", "CmdOrCtrl+X"},
    {"Paste", Predefined::Paste, "Paste", "CmdOrCtrl+V"},
    {"SelectAll", Predefined::SelectAll, "Select All", "CmdOrCtrl+A"},
    {"Undo", Predefined::Undo, "Undo", "CmdOrCtrl+Z"},
    {"Redo", Predefined::Redo, "Redo", "CmdOrCtrl+Shift+Z"},
    {"Minimize", Predefined::Minimize, "Minimize", ""},
    {"Maximize", Predefined::Maximize, "Maximize", ""},
    {"Fullscreen", Predefined::Fullscreen, "Toggle Full Screen", "F11"},
    {"Hide", Predefined::Hide, "Hide", ""},
    {"HideOthers", Predefined::HideOthers, "Hide Others", ""},
    {"ShowAll", Predefined::ShowAll, "Show All", ""},
    {"CloseWindow", Predefined::CloseWindow, "Close Window", "CmdOrCtrl+W"},
    {"Quit", Predefined::Quit, "Quit", "CmdOrCtrl+Q"},
    {"About", Predefined::About, "About", ""},
    {"Services", Predefined::Services, "Services", ""},
};

const PredefinedInfo& info(Predefined item) {
  for (const auto& entry : kPredefined)
    if (entry.item == item) return entry;
  return kPredefined[0];
}

// Items without a meaning on this platform: not shown, and they do nothing.
bool meaningless(Predefined item) {
  // Pages may still create such items and find them in a menu's item list. They are left out where
  // entries builds what is shown, and perform ignores them.
  return item == Predefined::Hide || item == Predefined::HideOthers || item == Predefined::ShowAll ||
         item == Predefined::Services;
}

// Bounds of a menu as the window system would show it, every submenu expanded wherever it
// appears: the same submenu may be an item of several menus, so a handful of objects can stand
// for an exponential number of entries, and a chain of submenus for any depth. Every change that
// adds items is checked against them, so no walk, display or destruction of a menu goes further.
constexpr std::uint64_t kMaxEntries = 4096;
// The refusal messages in set_items spell out both bounds as numbers, so a changed bound needs its
// message changed too.
constexpr std::uint32_t kMaxDepth = 64;

// One type stands for all kinds, and a field that a kind does not use keeps its default. Ownership
// runs downwards only: `items` holds strong references and `parents` weak ones, so a menu and its
// items never keep each other alive. Change `items` through set_items, which keeps `parents`,
// `entries` and `depth` in step.
struct MenuNode : Resource, std::enable_shared_from_this<MenuNode> {
  ItemKind kind = ItemKind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  // Shared with the image resource it came from, so it survives the removal of that resource.
  std::shared_ptr<const platform::RgbaImage> icon;
  Predefined predefined = Predefined::Separator;
  // Filled only for the About item.
  platform::AboutInfo about;
  std::vector<std::shared_ptr<MenuNode>> items;  // of a menu or submenu
  // One entry per place the node has as an item: the menu or submenu that holds it there.
  std::vector<std::weak_ptr<MenuNode>> parents;
  // Of the node's items, expanded: how many entries in all, and how many levels below it.
  std::uint64_t entries = 0;
  // A submenu of three plain items has 3 entries and depth 1. A menu that lists this submenu twice
  // has 2 x (1 + 3) = 8 entries and depth 2.
  std::uint32_t depth = 0;
  std::optional<Channel> handler;
  // The number by which an activation finds the node again, while `rid` is the id pages use. Both
  // stay 0 until store sets them, and keys are handed out from 1.
  std::uint64_t key = 0;
  ResourceId rid = 0;
};
using Node = std::shared_ptr<MenuNode>;

bool holds_items(ItemKind kind) {
  return kind == ItemKind::Menu || kind == ItemKind::Submenu;
}

// The node and every menu or submenu that holds it, however far up: the ones whose expanded size
// and depth change when its items do. UI thread.
std::vector<Node> with_holders(const Node& node) {
  // The vector is both the result and the queue: each pass adds the holders of one node, and the
  // loop ends when no new ones turn up. Indexing is needed because push_back may move the vector's
  // elements.
  std::vector<Node> out{node};
  std::unordered_set<const MenuNode*> seen{node.get()};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& parents = out[i]->parents;
    // Holders that have died are dropped here, when the list is walked, since a dying menu does
    // not remove itself from its items' lists.
    std::erase_if(parents, [](const std::weak_ptr<MenuNode>& p) { return p.expired(); });
    // A holder that lists the node twice appears twice in `parents`; `seen` lets it into the
    // result once.
    for (const auto& weak : parents)
      if (auto parent = weak.lock(); parent && seen.insert(parent.get()).second)
        out.push_back(std::move(parent));
  }
  return out;
}

// Recounts the expanded size and depth of `nodes` (a node with all its holders), each after those
// of its items among them. Items outside the set keep their counts, which did not change.
void recount(const std::vector<Node>& nodes) {
  // A depth-first walk with its own stack. A node is first met as Pending, opened and left on the
  // stack while its items go on top; when it surfaces again its items are done and it can be
  // counted. This relies on the menus having no cycle, which item_list ensures before items are
  // set.
  enum class State { Pending, Open, Done };
  std::unordered_map<const MenuNode*, State> state;
  for (const auto& n : nodes) state[n.get()] = State::Pending;
  std::vector<MenuNode*> stack;
  for (const auto& start : nodes) {
    stack.push_back(start.get());
    while (!stack.empty()) {
      MenuNode* top = stack.back();
      State& s = state.at(top);
      if (s == State::Pending) {
        s = State::Open;
        // Only items within the set are pushed, as only their counts can be out of date.
        for (const auto& item : top->items)
          if (auto it = state.find(item.get()); it != state.end() && it->second == State::Pending)
            stack.push_back(item.get());
        continue;
      }
      stack.pop_back();
      // A node can be pushed more than once before it is opened, for instance when two holders
      // share it. The later copies end here.
      if (s == State::Done) continue;
      s = State::Done;
      // Each item counts as one entry plus its own expanded entries, so sharing multiplies. If
      // every level lists the level below twice, the counts run 2, 6, 14 and reach 4094 at the
      // eleventh level, which is accepted; the twelfth has 8190 and is refused.
      std::uint64_t entries = 0;
      std::uint32_t depth = 0;
      for (const auto& item : top->items) {
        // Saturates: a refused change may add far past the bound before it is undone.
        entries = std::min(entries + 1 + item->entries, std::numeric_limits<std::uint64_t>::max() / 2);
        // An item without items of its own has depth 0 and gives its holder depth 1.
        depth = std::max(depth, item->depth + 1);
      }
      top->entries = entries;
      top->depth = depth;
    }
  }
}

// Replaces the items of `container`, keeping the items' holder lists and the counts of every
// holder up to date; a list that would take any of them past a bound is refused and nothing
// changes. UI thread.
Result<void> set_items(const Node& container, std::vector<Node> items) {
  // Takes one holder entry away for each place in `from` and adds one for each place in `to`, so
  // an item listed twice loses and gains two. owner_before compares ownership, which finds the
  // container without locking the weak pointers.
  const auto relink = [&container](const std::vector<Node>& from, const std::vector<Node>& to) {
    for (const auto& item : from) {
      auto& parents = item->parents;
      auto it = std::find_if(parents.begin(), parents.end(), [&](const std::weak_ptr<MenuNode>& p) {
        return !p.owner_before(container) && !container.owner_before(p);
      });
      if (it != parents.end()) parents.erase(it);
    }
    for (const auto& item : to) item->parents.push_back(container);
  };
  // Must come before the exchange, while the container still has the old list to unlink.
  relink(container->items, items);
  std::vector<Node> previous = std::exchange(container->items, std::move(items));
  // Depends only on what lies above the container, which this change does not touch, so the same
  // set serves for the recount after an undo.
  const auto holders = with_holders(container);
  recount(holders);
  const char* refused = nullptr;
  // The holders are tested as well as the container: adding a few items to a small submenu can
  // push a menu far above it past a bound.
  for (const auto& n : holders) {
    if (n->depth > kMaxDepth) refused = "menus nest at most 64 levels deep";
    if (n->entries > kMaxEntries)
      refused = "a menu holds at most 4096 entries, counting its submenus' items wherever they appear";
  }
  if (!refused) return {};
  // The undo mirrors the change: the links go back first, then the list, then the counts. Without
  // the last recount the holders would keep the sizes of the refused list and later changes would
  // be judged by them.
  relink(container->items, previous);
  container->items = std::move(previous);
  recount(holders);
  return fail(refused);
}

// The form in which pages receive an existing item, such as [7, "open", "MenuItem"].
Json triple(const MenuNode& node) {
  return Json::array({node.rid, node.id, kind_name(node.kind)});
}
// Resource id and item id, such as [7, "open"]; null stands for no menu, as when no earlier menu
// was set.
Json pair(const Node& node) {
  return node ? Json::array({node->rid, node->id}) : Json(nullptr);
}

// The spelling must match a row of the table exactly, upper and lower case included.
Result<ItemKind> kind_of(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_reason(value, "a menu item kind"));
  for (const auto& [name, kind] : kKinds)
    if (value.get<std::string>() == name) return kind;
  return fail("unknown variant " + dump_json(value) +
              ", expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
}

// An optional member of the creation or about record, of type T.
template <typename T>
Result<std::optional<T>> member(const Json& record, const char* name) {
  const auto it = record.find(name);
  // An absent member and an explicit null mean the same: the caller's default applies. A value of
  // the wrong type is an error and is not replaced by the default.
  if (it == record.end() || it->is_null()) return std::optional<T>();
  auto value = detail::convert<T>(*it);
  if (!value) return fail(std::string("`") + name + "`: " + value.error());
  return std::optional<T>(std::move(*value));
}

constexpr const char* kWindowNotFound = "window not found";

class MenuModule : public Module {
 public:
  explicit MenuModule(Shell& shell) : shell_(shell) {}

  std::string_view name() const override { return "menu"; }

  bool invoke(CommandRequest& request, Responder respond) override {
    // Decided on the calling thread, because the false for an unknown command has to be returned
    // before the work is handed to the UI thread.
    if (!knows(request.command)) return false;
    // The request is captured by copy, so the work does not depend on the caller's object still
    // being there.
    answer_on_ui(shell_, std::move(respond), [this, request] {
      auto answer = run(request);
      return answer ? InvokeResponse::ok(*answer) : InvokeResponse::error(answer.error());
    });
    return true;
  }

 private:
  // A name added here also needs a branch in run, whose last part handles whatever is left over as
  // an append.
  static bool knows(std::string_view c) {
    static constexpr std::string_view kCommands[] = {"new",
                                                     "create_default",
                                                     "append",
                                                     "prepend",
                                                     "insert",
                                                     "remove",
                                                     "remove_at",
                                                     "items",
                                                     "get",
                                                     "popup",
                                                     "set_as_app_menu",
                                                     "set_as_window_menu",
                                                     "text",
                                                     "set_text",
                                                     "is_enabled",
                                                     "set_enabled",
                                                     "set_accelerator",
                                                     "is_checked",
                                                     "set_checked",
                                                     "set_icon",
                                                     "set_as_windows_menu_for_nsapp",
                                                     "set_as_help_menu_for_nsapp"};
    return std::find(std::begin(kCommands), std::end(kCommands), c) != std::end(kCommands);
  }

  static ResourceScope scope(const CommandRequest& r) { return {r.webview, r.window_label}; }

  // UI thread from here on.
  Result<Json> run(const CommandRequest& r) {
    // Commands with a fixed kind, or with no existing node, come first. The rest go through
    // node_arg, which also demands a `kind` argument. Changes end in changed(), which redraws the
    // menu bars and supplies the null answer.
    const auto& c = r.command;
    if (c == "new") return create(r);
    if (c == "create_default") return create_default(r);
    if (c == "set_as_windows_menu_for_nsapp" || c == "set_as_help_menu_for_nsapp") {
      // No effect on this platform, but the id must name a menu or submenu all the same.
      auto rid = arg<ResourceId>(r, "rid");
      if (!rid) return fail(rid.error());
      auto node = shell_.resources().get<MenuNode>(scope(r), *rid);
      if (!node) return fail(node.error());
      if (!holds_items((*node)->kind)) return fail(invalid_resource_message(*rid));
      return Json(nullptr);
    }
    if (c == "set_as_app_menu" || c == "set_as_window_menu") return set_as_menu(r);
    if (c == "is_checked" || c == "set_checked") {
      auto node = node_arg(r, ItemKind::Check);
      if (!node) return fail(node.error());
      // Returns the state kept in the node, which activate flips when the user picks the item.
      if (c == "is_checked") return Json((*node)->checked);
      auto checked = arg<bool>(r, "checked");
      if (!checked) return fail(checked.error());
      (*node)->checked = *checked;
      return changed();
    }
    if (c == "set_icon") {
      auto node = node_arg(r, ItemKind::Icon);
      if (!node) return fail(node.error());
      auto value = arg_value(r, "icon", false);
      if (!value) return fail(value.error());
      // An explicit null removes the icon.
      if ((*value)->is_null()) {
        (*node)->icon.reset();
      } else {
        auto icon = image_arg(r, "icon", **value);
        if (!icon) return fail(icon.error());
        (*node)->icon = *icon;
      }
      return changed();
    }

    // From here on the node may be of any kind, as long as it is the one the call names. The text,
    // enabled and accelerator commands thus work for menus and submenus too.
    auto node = node_arg(r);
    if (!node) return fail(node.error());
    MenuNode& n = **node;
    if (c == "text") return Json(n.text);
    if (c == "is_enabled") return Json(n.enabled);
    if (c == "set_text") {
      auto text = arg<std::string>(r, "text");
      if (!text) return fail(text.error());
      n.text = std::move(*text);
      return changed();
    }
    if (c == "set_enabled") {
      auto enabled = arg<bool>(r, "enabled");
      if (!enabled) return fail(enabled.error());
      n.enabled = *enabled;
      return changed();
    }
    if (c == "set_accelerator") {
      auto accelerator = optional_arg<std::string>(r, "accelerator");
      if (!accelerator) return fail(accelerator.error());
      // No accelerator, or null, clears the present one.
      n.accelerator = accelerator->value_or("");
      return changed();
    }
    // The commands below work on an item list, which only menus and submenus have.
    if (!holds_items(n.kind)) return fail(invalid_args("kind", c, "expected `Menu` or `Submenu`"));
    if (c == "items") {
      Json all = Json::array();
      // Lists the direct items only; pages ask again for the items of a submenu.
      for (const auto& item : n.items) all.push_back(triple(*item));
      return all;
    }
    if (c == "get") {
      auto id = arg<std::string>(r, "id");
      if (!id) return fail(id.error());
      // The search goes through submenus too, and null tells the page that nothing has this id.
      const MenuNode* found = find(n, *id, 0);
      return found ? triple(*found) : Json(nullptr);
    }
    if (c == "popup") return popup(r, *node);
    if (c == "remove_at") {
      auto position = arg<std::uint32_t>(r, "position");
      if (!position) return fail(position.error());
      // A position past the end is no error: nothing changes and the answer is null.
      if (*position >= n.items.size()) return Json(nullptr);
      // Keeps the item alive until its triple is built, because the list may have held the last
      // reference to it.
      Node removed = n.items[*position];
      // The edit is made on a copy, since set_items needs the old list in place to unlink it.
      auto items = n.items;
      items.erase(items.begin() + *position);
      if (auto set = set_items(*node, std::move(items)); !set) return fail(set.error());
      changed();
      return triple(*removed);
    }
    if (c == "remove") {
      auto value = arg<Json>(r, "item");
      if (!value) return fail(value.error());
      auto item = item_ref(r, "item", *value);
      if (!item) return fail(item.error());
      auto items = n.items;
      // Compares nodes, not ids. If the item stands in the menu twice, one call takes away the
      // first occurrence only.
      auto it = std::find(items.begin(), items.end(), *item);
      if (it == items.end()) return fail("the item is not in this menu");
      items.erase(it);
      if (auto set = set_items(*node, std::move(items)); !set) return fail(set.error());
      return changed();
    }
    // append, prepend, insert
    auto items = items_arg(r, *node);
    if (!items) return fail(items.error());
    // The start for prepend and the end for append; insert replaces it below.
    std::size_t at = c == "prepend" ? 0 : n.items.size();
    if (c == "insert") {
      auto position = arg<std::uint32_t>(r, "position");
      if (!position) return fail(position.error());
      // A position past the end means the end: inserting at 9 into a menu of three items puts the
      // new ones at index 3.
      at = std::min<std::size_t>(*position, n.items.size());
    }
    auto all = n.items;
    // The new items go in as one block, so they keep the order in which the page listed them, for
    // prepend too.
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
    if (auto set = set_items(*node, std::move(all)); !set) return fail(set.error());
    return changed();
  }

  // The node under `rid`, of the kind named by `kind` (or of `expected` for commands without it).
  Result<Node> node_arg(const CommandRequest& r, std::optional<ItemKind> expected = std::nullopt) {
    auto rid = arg<ResourceId>(r, "rid");
    if (!rid) return fail(rid.error());
    // Without an expected kind the page has to state it, and the node found must agree with the
    // statement.
    if (!expected) {
      auto kind_value = arg<Json>(r, "kind");
      if (!kind_value) return fail(kind_value.error());
      auto kind = kind_of(*kind_value);
      if (!kind) return fail(invalid_args("kind", r.command, kind.error()));
      expected = *kind;
    }
    auto node = shell_.resources().get<MenuNode>(scope(r), *rid);
    if (!node) return fail(node.error());
    // Handles are typed by item kind too: another kind's id is no id of this kind.
    if ((*node)->kind != *expected) return fail(invalid_resource_message(*rid));
    return *node;
  }

  // A pair of resource id and kind naming an item.
  Result<Node> item_ref(const CommandRequest& r, std::string_view key, const Json& value) {
    // The expected form is like [7, "Submenu"].
    if (!value.is_array() || value.size() != 2)
      return fail(
          invalid_args(key, r.command, invalid_type_reason(value, "a pair of resource id and item kind")));
    auto rid = detail::convert<ResourceId>(value[0]);
    if (!rid) return fail(invalid_args(key, r.command, rid.error()));
    auto kind = kind_of(value[1]);
    if (!kind) return fail(invalid_args(key, r.command, kind.error()));
    auto node = shell_.resources().get<MenuNode>(scope(r), *rid);
    if (!node) return fail(node.error());
    // The same rule as in node_arg: a right id with the wrong kind is answered as an invalid id.
    if ((*node)->kind != *kind) return fail(invalid_resource_message(*rid));
    return *node;
  }

  // Items to go into `container`: never a menu, nor a submenu that holds the container.
  Result<std::vector<Node>> items_arg(const CommandRequest& r, const Node& container) {
    auto value = arg<Json>(r, "items");
    if (!value) return fail(value.error());
    return item_list(r, "items", *value, container);
  }

  Result<std::vector<Node>> item_list(const CommandRequest& r, std::string_view key, const Json& value,
                                      const Node& container) {
    if (!value.is_array())
      return fail(invalid_args(key, r.command, invalid_type_reason(value, "a sequence")));
    // An item that holds the container, or is it, would make the menu its own item.
    std::unordered_set<const MenuNode*> holders;
    // A menu still being created has no container here and needs no such test, because nothing can
    // hold it yet.
    if (container)
      for (const auto& holder : with_holders(container)) holders.insert(holder.get());
    std::vector<Node> items;
    for (const auto& entry : value) {
      auto item = item_ref(r, key, entry);
      if (!item) return fail(item.error());
      if ((*item)->kind == ItemKind::Menu) return fail("a menu cannot be an item of another menu");
      // If A holds B, then A is among the holders of B, so putting A into B is refused. This keeps
      // the menus free of cycles, on which recount, entries and find depend.
      if (holders.contains(item->get())) return fail("a submenu cannot be an item of itself");
      items.push_back(std::move(*item));
    }
    return items;
  }

  static const MenuNode* find(const MenuNode& n, const std::string& id, std::size_t depth) {
    // Menus are kept within this depth by set_items, so the limit does not cut off a stored menu.
    if (depth > kMaxDepth) return nullptr;
    for (const auto& item : n.items) {
      // An item is tested before its own items, so among equal ids the first from the top, read as
      // an expanded list, wins. The menu the search starts from is not matched itself.
      if (item->id == id) return item.get();
      if (const MenuNode* below = find(*item, id, depth + 1)) return below;
    }
    return nullptr;
  }

  Result<Json> create(const CommandRequest& r) {
    auto kind_value = arg<Json>(r, "kind");
    if (!kind_value) return fail(kind_value.error());
    auto kind = kind_of(*kind_value);
    if (!kind) return fail(invalid_args("kind", r.command, kind.error()));
    auto options = arg_value(r, "options", false);
    if (!options) return fail(options.error());
    // Without options the record is empty, and every member takes its default.
    const Json record = (*options)->is_null() ? Json::object() : **options;
    if (!record.is_object())
      return fail(invalid_args("options", r.command, invalid_type_reason(record, "a creation record")));

    // The node is completed before store makes it known. A failure on the way lets it die, and the
    // weak links its items may already have to it expire with it.
    auto node = std::make_shared<MenuNode>();
    node->kind = *kind;
    // Has to run before icons, which looks at the predefined item that fill has set.
    if (auto filled = fill(*node, record); !filled)
      return fail(invalid_args("options", r.command, filled.error()));
    if (auto with_icons = icons(r, *node, record); !with_icons) return fail(with_icons.error());
    if (auto items = record.find("items"); items != record.end() && !items->is_null()) {
      // Items given to another kind are refused rather than ignored.
      if (!holds_items(*kind))
        return fail(invalid_args("options", r.command, "`items`: only a menu or submenu has items"));
      auto list = item_list(r, "options", *items, nullptr);
      if (!list) return fail(list.error());
      if (auto set = set_items(node, std::move(*list)); !set) return fail(set.error());
    }
    auto handler = arg_value(r, "handler", false);
    if (!handler) return fail(handler.error());
    if (!(*handler)->is_null()) {
      auto channel = channel_arg(r, "handler");
      if (!channel) return fail(channel.error());
      node->handler = std::move(*channel);
    }
    if (auto stored = store(r, node); !stored) return fail(stored.error());
    return pair(node);
  }

  // The members of the creation record that the kind uses.
  Result<void> fill(MenuNode& node, const Json& record) {
    auto id = member<std::string>(record, "id");
    auto text = member<std::string>(record, "text");
    auto enabled = member<bool>(record, "enabled");
    auto checked = member<bool>(record, "checked");
    auto accelerator = member<std::string>(record, "accelerator");
    // All members are decoded before the node is touched, and the first bad one is reported.
    for (const auto* bad : {&id, &text, &accelerator})
      if (!*bad) return fail(bad->error());
    for (const auto* bad : {&enabled, &checked})
      if (!*bad) return fail(bad->error());
    // The number is drawn even when the record has its own id, so generated ids can have gaps.
    // Nothing here compares ids with those already in use, so pages may give the same one twice.
    node.id = id->value_or(std::to_string(next_id_++));
    if (*text) node.text = **text;
    node.enabled = enabled->value_or(true);
    node.checked = checked->value_or(false);
    if (*accelerator) node.accelerator = **accelerator;
    if (node.kind == ItemKind::Predefined) {
      if (auto item = predefined(record, node); !item) return item;
      // Runs after predefined has filled the About record, because that item's text contains the
      // application's name.
      if (!*text)
        node.text = node.predefined == Predefined::About ? "About " + node.about.name
                                                         : std::string(info(node.predefined).text);
      if (!*accelerator) node.accelerator = std::string(info(node.predefined).accelerator);
    }
    return {};
  }

  // The icons of the creation record: their refusals are whole messages of their own ("invalid
  // args" of `options`, a file path, an unknown resource id), not reasons of the record.
  static Result<void> icons(const CommandRequest& r, MenuNode& node, const Json& record) {
    if (auto icon = record.find("icon"); icon != record.end() && !icon->is_null()) {
      auto image = image_arg(r, "options", *icon, "icon");
      if (!image) return fail(image.error());
      node.icon = *image;
    }
    if (node.kind != ItemKind::Predefined || node.predefined != Predefined::About) return {};
    // Reading the member without a search is allowed only because fill has already failed for a
    // predefined item without `item`.
    const Json& item = record["item"];
    if (!item.is_object()) return {};
    // An object here has exactly one member, About, as predefined has checked; its value may be
    // null.
    const Json& about = item.begin().value();
    if (!about.is_object() || !about.contains("icon") || about["icon"].is_null()) return {};
    auto image = image_arg(r, "options", about["icon"], "icon");
    if (!image) return fail(image.error());
    node.about.icon = **image;
    return {};
  }

  // The predefined item of the record's `item`: its name, or {"About": about record or null}.
  Result<void> predefined(const Json& record, MenuNode& node) {
    const auto it = record.find("item");
    if (it == record.end()) return fail("missing field `item`");
    std::string name;
    const Json* about = nullptr;
    // Both "Copy" and {"About": {"name": "Demo"}} are accepted. An object with several members has
    // no single name and is refused.
    if (it->is_string()) {
      name = it->get<std::string>();
    } else if (it->is_object() && it->size() == 1) {
      name = it->begin().key();
      about = &it->begin().value();
    } else {
      return fail("`item`: " + invalid_type_reason(*it, "a predefined item"));
    }
    const PredefinedInfo* found = nullptr;
    for (const auto& entry : kPredefined)
      if (entry.name == name) found = &entry;
    // Only About may carry a value, so {"Copy": null} is refused although "Copy" alone is fine.
    if (!found || (about && found->item != Predefined::About))
      return fail("`item`: unknown predefined item " + dump_json(Json(name)));
    node.predefined = found->item;
    if (found->item != Predefined::About) return {};
    return about_record(about ? *about : Json(nullptr), node.about);
  }

  Result<void> about_record(const Json& record, platform::AboutInfo& about) {
    const auto& context = shell_.context();
    // The application's own name and version are put in first, so a record needs to state only
    // what differs.
    about.name = context.config.product_name.value_or(context.package.name);
    about.version = context.package.version.to_string();
    // Null, or any other value that is not an object, leaves the defaults as they are.
    if (!record.is_object()) return {};
    const std::pair<const char*, std::string*> texts[] = {{"name", &about.name},
                                                          {"version", &about.version},
                                                          {"comments", &about.comments},
                                                          {"copyright", &about.copyright},
                                                          {"license", &about.license},
                                                          {"website", &about.website},
                                                          {"websiteLabel", &about.website_label}};
    for (const auto& [name, field] : texts) {
      auto value = member<std::string>(record, name);
      if (!value) return fail(value.error());
      // An absent or null member keeps what is there; an empty string replaces it.
      if (*value) *field = **value;
    }
    auto authors = member<std::vector<std::string>>(record, "authors");
    if (!authors) return fail(authors.error());
    if (*authors) about.authors = **authors;
    return {};
  }

  Result<void> store(const CommandRequest& r, const Node& node) {
    // The table comes first: if it refuses the node, no key is used up and nothing is left in the
    // key map.
    auto rid = shell_.resources().add(scope(r), node);
    if (!rid) return fail(rid.error());
    node->rid = *rid;
    node->key = next_key_++;
    // A weak reference, so that the key map does not keep a node alive that the tables and menus
    // have dropped.
    keys_[node->key] = node;
    // Dead entries are swept when the map's size is a multiple of 256, which spreads the cost of
    // the sweep over many stores.
    if (keys_.size() % 256 == 0)
      std::erase_if(keys_, [](const auto& entry) { return entry.second.expired(); });
    return {};
  }

  Result<Json> create_default(const CommandRequest& r) {
    // Each node made here gets its own resource id, so a page can later address any item of the
    // default menu.
    auto make = [&](ItemKind kind, std::string text,
                    Predefined item = Predefined::Separator) -> Result<Node> {
      auto node = std::make_shared<MenuNode>();
      node->kind = kind;
      node->id = std::to_string(next_id_++);
      node->text = std::move(text);
      node->predefined = item;
      if (kind == ItemKind::Predefined) {
        node->accelerator = std::string(info(item).accelerator);
        if (item == Predefined::About) {
          // A null record leaves the application's own details in place.
          if (auto filled = about_record(nullptr, node->about); !filled) return fail(filled.error());
          node->text = "About " + node->about.name;
        }
      }
      if (auto stored = store(r, node); !stored) return fail(stored.error());
      return node;
    };
    // The result has five submenus with 2, 8, 1, 4 and 1 items: 21 entries in all and a depth of
    // 2, well within the bounds.
    const std::pair<const char*, std::vector<Predefined>> layout[] = {
        {"File", {Predefined::CloseWindow, Predefined::Quit}},
        {"Edit",
         {Predefined::Undo, Predefined::Redo, Predefined::Separator, Predefined::Cut, Predefined::Copy,
          Predefined::Paste, Predefined::Separator, Predefined::SelectAll}},
        {"View", {Predefined::Fullscreen}},
        {"Window",
         {Predefined::Minimize, Predefined::Maximize, Predefined::Separator, Predefined::CloseWindow}},
        {"Help", {Predefined::About}},
    };
    auto menu = make(ItemKind::Menu, "");
    if (!menu) return fail(menu.error());
    for (const auto& [title, items] : layout) {
      auto submenu = make(ItemKind::Submenu, title);
      if (!submenu) return fail(submenu.error());
      for (auto item : items) {
        auto node = make(ItemKind::Predefined, std::string(info(item).text), item);
        if (!node) return fail(node.error());
        auto with = (*submenu)->items;
        with.push_back(std::move(*node));
        if (auto set = set_items(*submenu, std::move(with)); !set) return fail(set.error());
      }
      // The submenu is added once it is full, so the top menu is recounted once for each submenu
      // and not for each item.
      auto with = (*menu)->items;
      with.push_back(std::move(*submenu));
      if (auto set = set_items(*menu, std::move(with)); !set) return fail(set.error());
    }
    // The menu is only created, not shown; the page has to set it as a menu or pop it up.
    return pair(*menu);
  }

  // The window named by `window`, or the caller's.
  const WindowRecord* target_window(const CommandRequest& r, Result<std::optional<std::string>>& label) {
    // The null result has two meanings that callers tell apart by `label`: if it holds an error
    // the argument was bad, otherwise no such window exists.
    label = optional_arg<std::string>(r, "window");
    if (!label) return nullptr;
    return *label ? shell_.windows().find(**label) : shell_.windows().find_by_webview(r.webview);
  }

  Result<Json> set_as_menu(const CommandRequest& r) {
    auto node = node_arg(r, ItemKind::Menu);
    if (!node) return fail(node.error());
    if (r.command == "set_as_app_menu") {
      // The strong reference keeps the menu alive even after the page has closed its resource.
      Node previous = std::exchange(app_menu_, *node);
      changed();
      return pair(previous);
    }
    Result<std::optional<std::string>> label = std::optional<std::string>();
    const WindowRecord* window = target_window(r, label);
    if (!label) return fail(label.error());
    // Checked before the slot is taken, because operator[] would create an entry for a window that
    // does not exist.
    if (!window) return fail(kWindowNotFound);
    Node& slot = window_menus_[window->label];
    // The previous menu is moved out and stays alive until its pair is built; a window without one
    // answers null.
    Node previous = std::exchange(slot, *node);
    changed();
    return pair(previous);
  }

  Result<Json> popup(const CommandRequest& r, const Node& menu) {
    Result<std::optional<std::string>> label = std::optional<std::string>();
    const WindowRecord* window = target_window(r, label);
    if (!label) return fail(label.error());
    if (!window) return fail(kWindowNotFound);
    auto at_value = arg_value(r, "at", false);
    if (!at_value) return fail(at_value.error());
    std::optional<platform::PhysicalPosition> at;
    // Without a position the empty optional is handed on, and the platform decides where the menu
    // opens.
    if (!(*at_value)->is_null()) {
      auto position = position_of(**at_value, shell_.platform().scale_factor(window->id));
      if (!position) return fail(invalid_args("at", r.command, position.error()));
      at = *position;
    }
    // The entries are built from the menu as it is now, so later changes do not reach a popup that
    // is already open.
    shell_.platform().popup_menu(window->id, entries(*menu, 0), at, activation(window->label));
    return Json(nullptr);
  }

  // {x, y} in physical pixels, or {"Physical": {x, y}} / {"Logical": {x, y}}.
  static Result<platform::PhysicalPosition> position_of(const Json& value, double scale) {
    const Json* xy = &value;
    double factor = 1.0;
    // The wrapped form is recognised only when it is the sole member; otherwise the value itself
    // must have x and y.
    if (value.is_object() && value.size() == 1 && (value.contains("Physical") || value.contains("Logical"))) {
      // At a scale of 1.5, {"Logical": {"x": 10, "y": 20}} becomes 15, 20 x 1.5 = 30 in physical
      // pixels, while the Physical form is taken as it is.
      factor = value.contains("Logical") ? scale : 1.0;
      xy = &value.begin().value();
    }
    if (!xy->is_object() || !xy->contains("x") || !xy->contains("y"))
      return fail(invalid_type_reason(value, "a position"));
    auto x = detail::convert<double>((*xy)["x"]);
    auto y = detail::convert<double>((*xy)["y"]);
    if (!x) return fail(x.error());
    if (!y) return fail(y.error());
    // Rounds before it clamps, so 10.5 becomes 11. The clamp must come before the cast, since
    // converting a double outside the range of int32 is undefined behaviour.
    auto clamp = [factor](double v) {
      constexpr double lo = std::numeric_limits<std::int32_t>::min(),
                       hi = std::numeric_limits<std::int32_t>::max();
      return static_cast<std::int32_t>(std::clamp(std::round(v * factor), lo, hi));
    };
    return platform::PhysicalPosition{clamp(*x), clamp(*y)};
  }

  // What the window system shows for the items of `menu`.
  std::vector<platform::MenuEntry> entries(const MenuNode& menu, std::size_t depth) {
    std::vector<platform::MenuEntry> out;
    // The same limit as in find; set_items keeps every menu within it.
    if (depth > kMaxDepth) return out;
    for (const auto& item : menu.items) {
      platform::MenuEntry entry;
      // An item shown in several places has the same key in each, so activating any of them
      // reaches the one node.
      entry.key = item->key;
      entry.text = item->text;
      entry.enabled = item->enabled;
      entry.accelerator = item->accelerator;
      // The cases that continue leave the item out altogether. MenuItem, Icon and most predefined
      // items keep the entry's default kind.
      switch (item->kind) {
        case ItemKind::Menu:
          continue;
        case ItemKind::Submenu:
          entry.kind = platform::MenuEntry::Kind::Submenu;
          entry.children = entries(*item, depth + 1);
          break;
        case ItemKind::Check:
          entry.kind = platform::MenuEntry::Kind::Check;
          entry.checked = item->checked;
          break;
        case ItemKind::Icon:
          if (item->icon) entry.icon = *item->icon;
          break;
        case ItemKind::Predefined:
          if (meaningless(item->predefined)) continue;
          if (item->predefined == Predefined::Separator) entry.kind = platform::MenuEntry::Kind::Separator;
          break;
        case ItemKind::MenuItem:
          break;
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

  platform::MenuActivation activation(const std::string& label) {
    // Keeps the window's label rather than its record; perform looks the window up again and does
    // nothing if it has gone.
    return [this, label](std::uint64_t key) { activate(label, key); };
  }

  // Shows every window's menu bar as it now is: its own menu, else the application menu.
  Json changed() {
    // Each bar is rebuilt in full, as one node may be shown in several windows. The change itself
    // has to be in place before this is called.
    for (const auto& [id, record] : shell_.windows().windows()) {
      const auto own = window_menus_.find(record.label);
      // A window without a menu of its own gets the application menu, and with neither it gets an
      // empty bar.
      const Node& menu = own != window_menus_.end() && own->second ? own->second : app_menu_;
      shell_.platform().set_menu_bar(id, menu ? entries(*menu, 0) : std::vector<platform::MenuEntry>{},
                                     activation(record.label));
    }
    return nullptr;
  }

  void activate(const std::string& label, std::uint64_t key) {
    const auto found = keys_.find(key);
    // Locking keeps the node alive for the rest of the activation. A key whose node has died in
    // the meantime is ignored, which can happen while an old popup is still open.
    Node node = found == keys_.end() ? nullptr : found->second.lock();
    if (!node) return;
    if (node->kind == ItemKind::Predefined) {
      // After the menu has finished its own handling: the action may take its window away.
      shell_.platform().post([this, label, node] { perform(label, node->predefined, node->about); });
      return;
    }
    if (node->kind == ItemKind::Check) {
      // Flipped before the handler is told, so a page that then asks is_checked gets the new
      // state.
      node->checked = !node->checked;
      // Other windows that show the same item catch up.
      shell_.platform().post([this] { changed(); });
    }
    // The page receives the item's id, not its key or resource id. Predefined items return
    // earlier, so a handler given to one is not called.
    if (node->handler) node->handler->send(Json(node->id));
  }

  void perform(const std::string& label, Predefined item, const platform::AboutInfo& about) {
    auto& platform = shell_.platform();
    auto& windows = shell_.windows();
    // This runs in a posted task, and the window may have been closed since the item was chosen.
    const WindowRecord* record = windows.find(label);
    if (!record) return;
    const auto id = record->id;
    auto edit = [&](platform::EditCommand command) {
      // A window without a webview has nothing to edit, so the command is dropped.
      if (record->webview) platform.edit(*record->webview, command);
    };
    switch (item) {
      case Predefined::Copy:
        return edit(platform::EditCommand::Copy);
      case Predefined::Cut:
        return edit(platform::EditCommand::Cut);
      case Predefined::Paste:
        return edit(platform::EditCommand::Paste);
      case Predefined::SelectAll:
        return edit(platform::EditCommand::SelectAll);
      case Predefined::Undo:
        return edit(platform::EditCommand::Undo);
      case Predefined::Redo:
        return edit(platform::EditCommand::Redo);
      case Predefined::Minimize:
        return platform.set_minimized(id);
      case Predefined::Maximize:
        // Toggles from the state the platform reports, and leaves a window that cannot be resized
        // as it is.
        if (auto state = platform.window_state(id); state && state->resizable)
          platform.set_maximized(id, !state->maximized);
        return;
      case Predefined::Fullscreen:
        // Toggles like Maximize but does not ask whether the window is resizable.
        if (auto state = platform.window_state(id)) platform.set_fullscreen(id, !state->fullscreen);
        return;
      case Predefined::CloseWindow:
        // Goes through the close request, so a page that holds the close can still answer it; Quit
        // destroys the windows directly.
        return windows.request_close(label);
      case Predefined::Quit: {
        // The normal way out: every window goes, and the loop ends with the last.
        std::vector<std::string> labels;
        for (const auto& [wid, w] : windows.windows()) labels.push_back(w.label);
        // The labels were collected first so that no window is destroyed while the map of windows
        // is being walked.
        for (const auto& l : labels) windows.destroy(l);
        return;
      }
      case Predefined::About:
        return platform.show_about_dialog(id, about);
      case Predefined::Separator:
      case Predefined::Hide:
      case Predefined::HideOthers:
      case Predefined::ShowAll:
      case Predefined::Services:
        return;
    }
  }

  Shell& shell_;
  // UI thread only.
  std::uint64_t next_key_ = 1;
  // Source of the ids for items that were given none; it is separate from the keys, and pages see
  // these numbers as text.
  std::uint64_t next_id_ = 1;
  // From key to node, for activations coming back from the window system.
  std::map<std::uint64_t, std::weak_ptr<MenuNode>> keys_;
  Node app_menu_;
  // By window label; a window with no entry here, or a null one, shows the application menu.
  std::map<std::string, Node> window_menus_;
};

}  // namespace

std::unique_ptr<Module> make_menu_module(Shell& shell) {
  return std::make_unique<MenuModule>(shell);
}

}  // namespace kv::bridge
