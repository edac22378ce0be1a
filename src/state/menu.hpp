// The abstract menu: what the tray builds, the shared state keeps as the
// tray's copy and the shell installs. Plain data; no toolkit shows in it.
#pragma once

#include <string>
#include <vector>

namespace vesk::state {

struct MenuItem {
  enum class Kind { Action, Check, Submenu, Separator };
  Kind kind = Kind::Action;
  std::string id;  // menu event identifier, such as "tray:open-window"
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> children;  // for submenus

  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::vector<MenuItem> items;
  bool operator==(const Menu&) const = default;
};

}  // namespace vesk::state
