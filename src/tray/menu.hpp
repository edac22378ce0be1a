// The tray's picture of the application: one snapshot of the tray copies
// of language, mode, nodes and selection beside the connection state, and
// what is built from it: the context menu, the node labels and the tooltip.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "shell/shell.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::tray {

inline constexpr std::string_view MENU_TOGGLE_VPN = "tray:toggle-vpn";
inline constexpr std::string_view MENU_OPEN_WINDOW = "tray:open-window";
inline constexpr std::string_view MENU_QUIT = "tray:quit";
inline constexpr std::string_view MENU_MODE_PREFIX = "tray:mode:";
inline constexpr std::string_view MENU_NODE_PREFIX = "tray:node:";

// An owned copy; nothing in it points back into BridgeState.
struct TraySnapshot {
  std::string locale;
  std::string mode;  // "mode.split", "mode.smart" or "mode.global"
  state::VpnState status = state::VpnState::Disconnected;
  std::vector<state::TrayNodeOption> nodes;
  std::optional<state::TrayNodeOption> selected;
  bool active = false;
  bool busy = false;

  bool operator==(const TraySnapshot&) const = default;
};

// "mode.global" and "mode.split" when the text is exactly that, else "mode.smart".
std::string normalize_mode_key(std::string_view stored);
// The translation key of a mode key: mode_split, mode_global, else mode_smart.
std::string_view mode_translation_key(std::string_view mode);

// Reads each tray copy under its own lock, one at a time; a poisoned lock
// gives that value's default. Never fails.
TraySnapshot capture_tray_snapshot(App& app);
// The same from the state alone; `system_locale` stands in for a poisoned
// language copy.
TraySnapshot capture_tray_snapshot(state::BridgeState& state, const std::string& system_locale);

// The seven-entry context menu. The abstract menu cannot be refused; the
// shell's refusals come when it is installed.
Result<shell::Menu> build_tray_menu(App& app, const TraySnapshot& snapshot);
shell::Menu tray_menu(const TraySnapshot& snapshot);

// The node's trimmed name (or the unnamed text), after its country's flag
// when the country is two ASCII letters.
std::string node_menu_label(std::string_view locale, const state::TrayNodeOption& node);
// The node submenu's title: smart selection, the chosen node, or none chosen.
std::string selected_node_menu_label(const TraySnapshot& snapshot);
// "Vesk - <mode> - <On|Off> - <node submenu title>".
std::string tray_tooltip(const TraySnapshot& snapshot);
// TRAY_MENU_BUILD_FAILED with the shell's reason.
AppError menu_build_error(std::string_view reason);

}  // namespace vesk::tray
