/*
 * Puts symbol images on the tray menu's entries and counts how many received one.
 * apply_macos_menu_symbols finds entries by position, takes their descriptions from the snapshot's
 * language, and leaves the choice of image to set_ns_menu_item_symbol. The positions must match
 * the order in which tray_menu lays out its items. The Linux binding goes through the main thread,
 * but its decoration step touches nothing and gives 0.
 */
#include "tray/macos_symbols.hpp"

#include <exception>

#include "app.hpp"
#include "log.hpp"
#include "tray/i18n.hpp"

namespace vesk::tray::macos_symbols {

namespace {

using Names = std::vector<std::string_view>;

const Names kSplit{"shuffle", "arrow.triangle.swap"};
const Names kSmart{"wand.and.sparkles", "wand.and.stars", "sparkles"};
const Names kGlobal{"globe", "network"};
// Used for the mode entry alone, when none of the mode's own names is found; the three inner
// entries have no such second list.
const Names kModeFallback{"arcade.stick", "list.bullet"};

const Names& mode_names(std::string_view mode) {
  if (mode == "mode.split") return kSplit;
  if (mode == "mode.global") return kGlobal;
  return kSmart;
}

// Positions count from 1 and include separators. Checking for 0 first keeps the subtraction from
// wrapping, and a position past the end gives null, so a shorter menu just has fewer entries
// decorated.
PlatformMenuItem* at(PlatformMenu& menu, std::size_t position) {
  return position >= 1 && position <= menu.count() ? menu.item_at(position - 1) : nullptr;
}

// The platform's part: the menu of the status item behind the tray icon.
// Linux's indicator has none, so there is nothing to decorate.
int decorate_status_item_menu(App&, const TraySnapshot&) { return 0; }

}  // namespace

bool set_ns_menu_item_symbol(PlatformMenuItem& item, SymbolSet& symbols, const std::vector<std::string_view>& names,
                             std::string_view label) {
  for (std::string_view name : names) {
    if (auto image = symbols.symbol(name, label)) {
      image->template_image = true;
      item.set_image(std::move(*image));
      return true;
    }
  }
  item.set_image(std::nullopt);
  return false;
}

int apply_macos_menu_symbols(PlatformMenu& menu, SymbolSet& symbols, const TraySnapshot& s) {
  const std::string_view lang = s.locale;
  int count = 0;
  if (auto* toggle = at(menu, 1)) {
    bool set = s.active ? set_ns_menu_item_symbol(*toggle, symbols, {"bolt.slash.fill"}, i18n::tr(lang, "vpn_disable"))
                        : set_ns_menu_item_symbol(*toggle, symbols, {"bolt.fill"}, i18n::tr(lang, "vpn_enable"));
    count += set ? 1 : 0;
  }
  if (auto* modes = at(menu, 3)) {
    std::string_view label = i18n::tr(lang, mode_translation_key(s.mode));
    // When the first call finds nothing it clears the picture, and the second then sets one or
    // clears it again. The entry adds at most one to the count either way.
    bool set = set_ns_menu_item_symbol(*modes, symbols, mode_names(s.mode), label) ||
               set_ns_menu_item_symbol(*modes, symbols, kModeFallback, label);
    count += set ? 1 : 0;
    if (PlatformMenu* inner = modes->submenu()) {
      // Must keep the order in which tray_menu adds the modes, or an entry would get another
      // mode's picture.
      const std::pair<const Names*, std::string_view> rows[] = {
          {&kSplit, "mode_split"}, {&kSmart, "mode_smart"}, {&kGlobal, "mode_global"}};
      for (std::size_t i = 0; i < 3; ++i) {
        if (auto* entry = at(*inner, i + 1)) {
          count += set_ns_menu_item_symbol(*entry, symbols, *rows[i].first, i18n::tr(lang, rows[i].second)) ? 1 : 0;
        }
      }
    }
  }
  if (auto* nodes = at(menu, 4)) {
    count += set_ns_menu_item_symbol(*nodes, symbols, {"airplane", "location"}, selected_node_menu_label(s)) ? 1 : 0;
  }
  if (auto* window = at(menu, 6)) {
    count += set_ns_menu_item_symbol(*window, symbols, {"macwindow.and.cursorarrow", "rectangle"},
                                     i18n::tr(lang, "show_window"))
                 ? 1
                 : 0;
  }
  if (auto* quit = at(menu, 7)) {
    count += set_ns_menu_item_symbol(*quit, symbols, {"xmark.circle", "xmark"}, i18n::tr(lang, "quit")) ? 1 : 0;
  }
  return count;
}

Result<void> apply_macos_tray_menu_symbols(App& app, const TraySnapshot& snapshot) {
  int count = 0;
  try {
    // `count` is a local captured by reference and read right after, so this relies on run_on_main
    // returning only once the work has run.
    app.shell().run_on_main([&app, &count, copy = snapshot] { count = decorate_status_item_menu(app, copy); });
  } catch (const std::exception& error) {
    return app_error("TRAY_MENU_SYMBOLS_UPDATE_FAILED", "Failed to apply macOS tray menu symbols",
                     nlohmann::json{{"reason", error.what()}});
  }
  if (count == 0) log::get("vesk::tray")->debug("[tray] No macOS menu symbols were applied");
  return {};
}

}  // namespace vesk::tray::macos_symbols
