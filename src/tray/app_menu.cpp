/*
 * Describes the application's menu bar as plain data and, on Linux, only logs how many menus it
 * holds instead of applying it.
 */
#include "tray/app_menu.hpp"

#include "app.hpp"
#include "app_config.hpp"
#include "log.hpp"

namespace vesk::tray {

Expected<AppMenuBar, std::string> build_macos_menu(App&) {
  using Kind = AppMenuEntry::Kind;
  const std::string name = app_config::product_info().name;
  AppMenuEntry application{Kind::Submenu, name, true, {{Kind::Quit, "", true, {}}}};
  AppMenuEntry edit{Kind::Submenu, "Edit", true, {}};
  // The order of this list is the order of the entries, so the separator falls between Redo and
  // Cut.
  for (Kind kind : {Kind::Undo, Kind::Redo, Kind::Separator, Kind::Cut, Kind::Copy, Kind::Paste, Kind::SelectAll}) {
    edit.children.push_back(AppMenuEntry{kind, "", true, {}});
  }
  return AppMenuBar{{std::move(application), std::move(edit)}};
}

Expected<void, std::string> install_macos_menu(App& app) {
  auto bar = build_macos_menu(app);
  if (!bar) return unexpected(std::move(bar).error());
  log::get("vesk::tray")
      ->debug("[menu] The application menu bar ({} menus) is not applied: Linux has no global menu bar",
              bar->menus.size());
  return {};
}

}  // namespace vesk::tray
