// Menus: the window's menu bar, context menus, their keyboard shortcuts, the editing commands that
// menu entries send to a webview, and the about dialog.
#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a byte
// of non-ASCII text can be where char is signed.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The GTK key name of an accelerator's key part.
std::string key_name(const std::string& key) {
  // Matched against the lower-cased key, so the left-hand names must be lower case. The right-hand
  // names go to gtk_accelerator_parse and are case-sensitive: "Page_Up" works where "page_up"
  // would not.
  static const std::pair<const char*, const char*> kNamed[] = {
      {"enter", "Return"},     {"return", "Return"},       {"space", "space"},
      {"tab", "Tab"},          {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"escape", "Escape"},    {"esc", "Escape"},          {"up", "Up"},
      {"down", "Down"},        {"left", "Left"},           {"right", "Right"},
      {"arrowup", "Up"},       {"arrowdown", "Down"},      {"arrowleft", "Left"},
      {"arrowright", "Right"}, {"home", "Home"},           {"end", "End"},
      {"pageup", "Page_Up"},   {"pagedown", "Page_Down"},  {"insert", "Insert"},
      {"plus", "plus"},        {"minus", "minus"},         {"comma", "comma"},
      {"period", "period"},    {"slash", "slash"},         {"backslash", "backslash"},
      {"equal", "equal"},
  };
  const std::string l = lower(key);
  for (const auto& [name, gtk] : kNamed)
    if (l == name) return gtk;
  // A single letter or digit is its own key name, in lower case: "N" gives "n", and a Shift has to
  // come from the modifiers. Punctuation does not pass here; a comma has to be spelled "comma".
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return l;
  // Key codes in the style of the web's KeyboardEvent.code: "KeyA" is lowered to "keya", and its
  // fourth character "a" is the key. "Digit5" becomes "5" the same way below.
  if (l.size() == 4 && l.starts_with("key") && std::isalpha(static_cast<unsigned char>(l[3])))
    return l.substr(3);
  if (l.size() == 6 && l.starts_with("digit") && std::isdigit(static_cast<unsigned char>(l[5])))
    return l.substr(5);
  // GTK writes function keys with a capital F: "f12" becomes "F12". A plain "f" has already been
  // returned as a letter above.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::isdigit(static_cast<unsigned char>(l[1])))
    return "F" + l.substr(1);
  // An empty name means the key is not known; gtk_accelerator then gives up on the whole
  // accelerator.
  return {};
}

// Keeps the activation callback and the entry's key for a menu item's signal.
struct ItemData {
  // Shared by the items built from one list of entries, submenus included, so the callback lives
  // until the last of those items has gone.
  std::shared_ptr<MenuActivation> on_activate;
  std::uint64_t key;
};

// An empty callback is skipped, because calling an empty std::function throws, and an exception
// must not pass through GTK's C code.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->on_activate) (*item->on_activate)(item->key);
}

// GLib calls this when the signal connection goes, at the latest together with the item, so the
// data needs no other owner.
void free_item_data(gpointer data, GClosure*) {
  delete static_cast<ItemData*>(data);
}

// Declared ahead because fill and build_item call each other: a submenu entry fills its own menu
// with further entries.
GtkWidget* build_item(const MenuEntry& entry, const std::shared_ptr<MenuActivation>& on_activate,
                      GtkAccelGroup* accelerators);

void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries,
          const std::shared_ptr<MenuActivation>& on_activate, GtkAccelGroup* accelerators) {
  for (const auto& entry : entries)
    if (GtkWidget* item = build_item(entry, on_activate, accelerators)) gtk_menu_shell_append(shell, item);
}

// Builds one entry and, through fill, the tree below it. `accelerators` may be null, as it is for
// context menus; the entry's shortcut is then neither installed nor shown. The returned widget is
// floating, and the menu it is appended to takes ownership.
GtkWidget* build_item(const MenuEntry& entry, const std::shared_ptr<MenuActivation>& on_activate,
                      GtkAccelGroup* accelerators) {
  if (entry.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = entry.kind == MenuEntry::Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  // Text as given: no mnemonic underscores are read into it.
  GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
  // A label centres its text by default; in a menu the entries have to line up at the start edge.
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  // The label finds the shortcut to draw by looking at the accelerators of this item, so nothing
  // has to format the shortcut as text.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  // pixbuf_of gives null for an image whose size and data do not match; the entry then falls back
  // to its label alone.
  GdkPixbuf* pixbuf = entry.icon ? pixbuf_of(*entry.icon) : nullptr;
  if (pixbuf) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
    // Scaling made a separate pixbuf, so the full-size one can go at once. The image widget takes
    // its own reference to the scaled one, which is why that is released below as well.
    g_object_unref(pixbuf);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled), FALSE, FALSE, 0);
    g_object_unref(scaled);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == MenuEntry::Kind::Check)  // set before the handler: setting it activates the item
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);

  // A submenu entry gets no activation handler: opening it reports nothing, and its children
  // report their own keys through the same callback.
  if (entry.kind == MenuEntry::Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    fill(GTK_MENU_SHELL(submenu), entry.children, on_activate, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  } else {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                          new ItemData{on_activate, entry.key}, free_item_data, GConnectFlags(0));
    // Empty for an entry without an accelerator and for one that cannot be translated. `key` then
    // stays 0 and the entry works without a shortcut.
    const std::string accel = gtk_accelerator(entry.accelerator);
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    if (!accel.empty()) gtk_accelerator_parse(accel.c_str(), &key, &mods);
    // "Ctrl+S" arrives here as "<Primary>s", which parses to the key s with the Control modifier.
    // GTK_ACCEL_VISIBLE lets the label show it.
    if (key && accelerators)
      gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
  }
  gtk_widget_show_all(item);
  return item;
}

// Takes a reference of its own, so the pointer is still valid in the idle callback even if the
// menu has been destroyed in the meantime. The callback gives that reference back.
void destroy_later(GtkWidget* menu) {
  // The menu deactivates before the chosen item is activated; it goes once that has run.
  g_idle_add(
      [](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu));
}

}  // namespace

// Turns "Ctrl+Shift+S" into "<Primary><Shift>s": the key is split off at the last plus, then the
// modifiers are walked from left to right. One unknown part makes the whole result empty, so a
// shortcut is never installed with a modifier missing.
std::string gtk_accelerator(const std::string& accelerator) {
  std::string rest = accelerator;
  std::string key;
  if (rest.ends_with("++") || rest == "+") {  // the plus key itself ("Ctrl++")
    key = "plus";
    // Cuts the key and the plus before it: "Ctrl++" has six characters and shrinks to "Ctrl". A
    // lone "+" has no modifiers and leaves nothing.
    rest.resize(rest.size() >= 2 ? rest.size() - 2 : 0);
  } else {
    const auto plus = rest.rfind('+');
    key = key_name(plus == std::string::npos ? rest : rest.substr(plus + 1));
    rest.resize(plus == std::string::npos ? 0 : plus);
  }
  if (key.empty()) return {};
  std::string modifiers;
  std::size_t start = 0;
  while (start < rest.size()) {
    // Without a further plus, find gives npos and min turns it into the end of the text. For
    // "ctrl+shift" the parts end at 4 and 10, so `start` goes 0, 5, 11 and the loop stops.
    const auto plus = std::min(rest.find('+', start), rest.size());
    const std::string l = lower(rest.substr(start, plus - start));
    // The Command spellings map to the primary modifier too, which is Control on Linux, so an
    // accelerator written as "Cmd+C" works as Ctrl+C.
    if (l == "cmdorctrl" || l == "commandorcontrol" || l == "ctrl" || l == "control" || l == "cmd" ||
        l == "command")
      modifiers += "<Primary>";
    else if (l == "shift")
      modifiers += "<Shift>";
    else if (l == "alt" || l == "option")
      modifiers += "<Alt>";
    else if (l == "super" || l == "meta")
      modifiers += "<Super>";
    else
      return {};
    start = plus + 1;
  }
  return modifiers + key;
}

// Returns a new reference that the caller must release, or null for an image that cannot be used.
// The data must hold exactly four bytes per pixel, 1024 for 16 by 16. The cast makes the product a
// size_t, and the limit of 4096 keeps the row length within an int.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  if (!image.width || !image.height || image.width > 4096 || image.height > 4096 ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `image` staying alive.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                int(image.height), int(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void GtkPlatform::set_minimized(WindowId window) {
  if (auto* w = window_data(window)) gtk_window_iconify(GTK_WINDOW(w->window));
}

void GtkPlatform::set_fullscreen(WindowId window, bool fullscreen) {
  auto* w = window_data(window);
  if (!w) return;
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW(w->window));
  else
    gtk_window_unfullscreen(GTK_WINDOW(w->window));
}

// Replaces the whole bar; an empty list just removes it. The accelerator group is made once per
// window and reused by later bars.
void GtkPlatform::set_menu_bar(WindowId window, std::vector<MenuEntry> entries, MenuActivation on_activate) {
  auto* w = window_data(window);
  if (!w) return;
  if (w->menu_bar) {
    gtk_widget_destroy(w->menu_bar);
    w->menu_bar = nullptr;
  }
  if (entries.empty()) return;
  if (!w->accelerators) {
    w->accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accelerators);
    g_object_unref(w->accelerators);  // the window holds it
  }
  auto activation = std::make_shared<MenuActivation>(std::move(on_activate));
  w->menu_bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(w->menu_bar), entries, activation, w->accelerators);
  gtk_box_pack_start(GTK_BOX(w->content), w->menu_bar, FALSE, FALSE, 0);
  // Packing puts the bar behind what the box already holds; moving it to index 0 places it above
  // the page.
  gtk_box_reorder_child(GTK_BOX(w->content), w->menu_bar, 0);
  gtk_widget_show_all(w->menu_bar);
}

// `at` is in device pixels relative to the window; without it the menu opens at the pointer.
void GtkPlatform::popup_menu(WindowId window, std::vector<MenuEntry> entries,
                             std::optional<PhysicalPosition> at, MenuActivation on_activate) {
  auto* w = window_data(window);
  if (!w || entries.empty()) return;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window that has not been realized has no GDK window to anchor the menu to, so the request is
  // dropped.
  if (!gdk) return;
  auto activation = std::make_shared<MenuActivation>(std::move(on_activate));
  GtkWidget* menu = gtk_menu_new();
  fill(GTK_MENU_SHELL(menu), entries, activation, nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), w->window, nullptr);
  // Nothing else here destroys the menu. "deactivate" comes both when an entry is chosen and when
  // the menu is dismissed, so either way it is cleaned up.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* m, gpointer) { destroy_later(m); }),
                   nullptr);
  if (at) {
    const int scale = gtk_widget_get_scale_factor(w->window);
    // GTK wants logical coordinates: x = 301 at scale 2 becomes 150, the fraction being cut off.
    GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }
}

void GtkPlatform::edit(WebviewId webview, EditCommand command) {
  auto* v = webview_data(webview);
  if (!v) return;
  const char* name = nullptr;
  switch (command) {
    case EditCommand::Copy:
      name = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case EditCommand::Cut:
      name = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case EditCommand::Paste:
      name = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case EditCommand::SelectAll:
      name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case EditCommand::Undo:
      name = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case EditCommand::Redo:
      name = WEBKIT_EDITING_COMMAND_REDO;
      break;
  }
  webkit_web_view_execute_editing_command(v->view, name);
}

// Shows the dialog and returns at once; the response handler destroys it later. Optional texts are
// set only when present, so GTK leaves out their parts of the dialog.
void GtkPlatform::show_about_dialog(WindowId window, const AboutInfo& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(dialog);
  if (auto* w = window_data(window)) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(w->window));
  gtk_about_dialog_set_program_name(d, about.name.c_str());
  if (!about.version.empty()) gtk_about_dialog_set_version(d, about.version.c_str());
  if (!about.comments.empty()) gtk_about_dialog_set_comments(d, about.comments.c_str());
  if (!about.copyright.empty()) gtk_about_dialog_set_copyright(d, about.copyright.c_str());
  if (!about.license.empty()) gtk_about_dialog_set_license(d, about.license.c_str());
  if (!about.website.empty()) gtk_about_dialog_set_website(d, about.website.c_str());
  if (!about.website_label.empty()) gtk_about_dialog_set_website_label(d, about.website_label.c_str());
  // Borrowed pointers into `about`, ended by a null as GTK expects. GTK copies the list, so the
  // vector may go when this method returns.
  std::vector<const gchar*> authors;
  for (const auto& a : about.authors) authors.push_back(a.c_str());
  authors.push_back(nullptr);
  if (!about.authors.empty()) gtk_about_dialog_set_authors(d, authors.data());
  if (about.icon)
    if (GdkPixbuf* logo = pixbuf_of(*about.icon)) {
      gtk_about_dialog_set_logo(d, logo);
      g_object_unref(logo);
    }
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* d, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }),
                   nullptr);
  gtk_widget_show(dialog);
}

}  // namespace kv::platform::gtk
