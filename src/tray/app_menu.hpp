// The application's menu bar (a macOS facility): the application menu with
// Quit, and Edit with the standard editing commands, all predefined entries
// of the shell, so none carries an identifier of the tray's. On Linux there
// is no global menu bar to install it in.
#pragma once

#include <string>
#include <vector>

#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::tray {

struct AppMenuEntry {
  enum class Kind { Submenu, Quit, Undo, Redo, Separator, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Submenu;
  std::string text;  // submenus only; predefined entries keep the shell's text
  bool enabled = true;
  std::vector<AppMenuEntry> children;

  bool operator==(const AppMenuEntry&) const = default;
};

struct AppMenuBar {
  std::vector<AppMenuEntry> menus;
  bool operator==(const AppMenuBar&) const = default;
};

// The menu bar named after the application ("Vesk"); the shell's error when
// it refuses a step (the abstract model refuses none).
Expected<AppMenuBar, std::string> build_macos_menu(App& app);

// Builds the menu bar and hands it to the platform: Linux has no global
// menu bar, so it is applied nowhere and a debug line says so.
Expected<void, std::string> install_macos_menu(App& app);

}  // namespace vesk::tray
