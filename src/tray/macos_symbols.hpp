// Pictures from the system's symbol set on the tray menu's entries (a macOS
// facility). The decoration works on a platform menu through the small
// interface below, by position only; on Linux the tray has no platform menu
// of that kind, so the binding decorates nothing and says so at debug level.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "tray/menu.hpp"

namespace vesk {
class App;
}

namespace vesk::tray::macos_symbols {

// A symbol image as set on an entry.
struct SymbolImage {
  std::string name;
  std::string label;  // the accessibility description
  bool template_image = false;

  bool operator==(const SymbolImage&) const = default;
};

class PlatformMenu;

class PlatformMenuItem {
 public:
  virtual ~PlatformMenuItem() = default;
  virtual PlatformMenu* submenu() = 0;
  // None removes the entry's picture.
  virtual void set_image(std::optional<SymbolImage> image) = 0;
};

class PlatformMenu {
 public:
  virtual ~PlatformMenu() = default;
  virtual std::size_t count() = 0;
  virtual PlatformMenuItem* item_at(std::size_t index) = 0;
};

// The running system's symbol set.
class SymbolSet {
 public:
  virtual ~SymbolSet() = default;
  // The image of `name` with `label` as its description, when the system has it.
  virtual std::optional<SymbolImage> symbol(std::string_view name, std::string_view label) = 0;
};

// Sets the first of `names` the system has, as a template image; removes the
// picture and gives false when it has none of them.
bool set_ns_menu_item_symbol(PlatformMenuItem& item, SymbolSet& symbols, const std::vector<std::string_view>& names,
                             std::string_view label);

// Decorates the tray menu's entries 1, 3 (and its three inner entries), 4, 6
// and 7; gives how many received a picture (0 to 8).
int apply_macos_menu_symbols(PlatformMenu& menu, SymbolSet& symbols, const TraySnapshot& snapshot);

// Decorates the installed tray menu on the main thread. Linux has no status
// item behind the indicator: nothing is applied and a debug line says so.
// TRAY_MENU_SYMBOLS_UPDATE_FAILED when the work cannot be run there.
Result<void> apply_macos_tray_menu_symbols(App& app, const TraySnapshot& snapshot);

}  // namespace vesk::tray::macos_symbols
