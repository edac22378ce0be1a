// Builds a GtkMenu from the shell's abstract menu.
#pragma once

#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace vesk::shell::gtk {

// Called with the item's id when an action or check item is activated.
using MenuActivated = void (*)(const char* id, gpointer user_data);

// A new menu (a reference owned by the caller, not floating) whose items call
// `activated` with their ids; submenus nest, separators separate.
GtkWidget* build_menu(const Menu& menu, MenuActivated activated, gpointer user_data);

}  // namespace vesk::shell::gtk
