/*
 * Turns a tree of menu entries into GTK widgets, one recursive call per submenu. Each clickable
 * item carries its own copy of its id, while a single target attached to the root menu holds the
 * callback. Activating an item reads its id back and passes it to that callback.
 */
#include "shell/gtk/menu.hpp"

namespace vesk::shell::gtk {
namespace {

constexpr const char* kIdKey = "vesk-menu-id";

// Items hold a bare pointer to this, so none may be activated once the root menu is gone.
struct Target {
  MenuActivated activated;
  gpointer user_data;
};

// A check item comes here both when ticked and when cleared; the callback gets the id, not the new
// state.
void on_activate(GtkMenuItem* item, gpointer data) {
  const auto* target = static_cast<const Target*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id != nullptr) target->activated(id, target->user_data);
}

void fill(GtkMenuShell* shell, const std::vector<MenuItem>& items, const Target* target) {
  for (const MenuItem& entry : items) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // Set before the handler is connected, so it reports nothing.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuItem::Kind::Submenu: {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        fill(GTK_MENU_SHELL(submenu), entry.children, target);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        break;
      }
      case MenuItem::Kind::Action: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
    }
    // Separators and submenu parents get no handler, so opening a submenu reports nothing.
    if (entry.kind == MenuItem::Kind::Action || entry.kind == MenuItem::Kind::Check) {
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), const_cast<Target*>(target));
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    gtk_menu_shell_append(shell, item);
  }
}

}  // namespace

GtkWidget* build_menu(const Menu& menu, MenuActivated activated, gpointer user_data) {
  GtkWidget* root = gtk_menu_new();
  g_object_ref_sink(root);
  // The activation target lives as long as the menu.
  auto* target = new Target{activated, user_data};
  g_object_set_data_full(G_OBJECT(root), "vesk-menu-target", target,
                         [](gpointer data) { delete static_cast<Target*>(data); });
  fill(GTK_MENU_SHELL(root), menu.items, target);
  // Widgets start hidden, so this follows the filling of the whole tree.
  gtk_widget_show_all(root);
  return root;
}

}  // namespace vesk::shell::gtk
