#include "tray/menu.hpp"

#include <cstdint>

#include "app.hpp"
#include "settings.hpp"
#include "tray/i18n.hpp"
#include "util/text.hpp"

namespace vesk::tray {

namespace {

using Kind = shell::MenuItem::Kind;

std::string text(std::string_view locale, std::string_view key) { return std::string(i18n::tr(locale, key)); }

// Writes the four-byte UTF-8 form only, so `cp` must lie between U+10000 and U+10FFFF. U+1F1E9,
// for example, becomes F0 9F 87 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

shell::MenuItem item(Kind kind, std::string id, std::string label, bool enabled, bool checked = false) {
  return shell::MenuItem{kind, std::move(id), std::move(label), enabled, checked, {}};
}

}  // namespace

std::string normalize_mode_key(std::string_view stored) {
  if (stored == "mode.global") return "mode.global";
  if (stored == "mode.split") return "mode.split";
  return "mode.smart";
}

std::string_view mode_translation_key(std::string_view mode) {
  if (mode == "mode.split") return "mode_split";
  if (mode == "mode.global") return "mode_global";
  return "mode_smart";
}

TraySnapshot capture_tray_snapshot(state::BridgeState& state, const std::string& system_locale) {
  TraySnapshot snapshot;
  auto locale = state.tray_locale.get();
  snapshot.locale = locale ? *locale : system_locale;
  auto mode = state.tray_mode.get();
  snapshot.mode = normalize_mode_key(mode ? std::string_view(*mode) : std::string_view());
  auto nodes = state.tray_nodes.get();
  if (nodes) snapshot.nodes = std::move(*nodes);
  auto selected_id = state.tray_selected_node_id.get();
  auto status = state.vpn_status.get();
  snapshot.status = status ? status->state : state::VpnState::Disconnected;
  snapshot.busy = state.tray_toggle_busy.load();

  if (selected_id && *selected_id) {
    for (const auto& node : snapshot.nodes) {
      if (node.id == **selected_id) {
        snapshot.selected = node;
        break;
      }
    }
  }
  if (!snapshot.selected && !snapshot.nodes.empty()) snapshot.selected = snapshot.nodes.front();
  snapshot.active = state::is_active_state(snapshot.status);
  return snapshot;
}

TraySnapshot capture_tray_snapshot(App& app) {
  auto& state = app.state();
  // The system language is asked for only when the language copy is broken.
  if (state.tray_locale.poisoned()) return capture_tray_snapshot(state, settings::system_locale(app.env()));
  return capture_tray_snapshot(state, std::string());
}

// Puts a flag before the name when the country is two ASCII letters. "de" is raised to "DE" and
// gives U+1F1E9 and U+1F1EA, a pair that fonts may draw as one flag; "DEU" or a blank country
// leaves the name alone.
std::string node_menu_label(std::string_view locale, const state::TrayNodeOption& node) {
  std::string name(util::trim(node.name));
  if (name.empty()) name = text(locale, "node_unnamed");
  if (!node.country) return name;
  std::string country(util::trim(*node.country));
  for (char& c : country) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The size is tested first, so both letters exist by the time they are read.
  if (country.size() != 2 || country[0] < 'A' || country[0] > 'Z' || country[1] < 'A' || country[1] > 'Z') {
    return name;
  }
  std::string label;
  // U+1F1E6 is the regional indicator for A, and the other letters follow it in order.
  for (char c : country) append_utf8(label, 0x1F1E6 + static_cast<std::uint32_t>(c - 'A'));
  label.push_back(' ');
  label += name;
  return label;
}

std::string selected_node_menu_label(const TraySnapshot& snapshot) {
  // Tested before `selected`, because a snapshot in smart mode still holds a selected node
  // whenever the list has one.
  if (snapshot.mode == "mode.smart") return text(snapshot.locale, "node_smart_selection");
  if (snapshot.selected) return node_menu_label(snapshot.locale, *snapshot.selected);
  return text(snapshot.locale, "node_none_selected");
}

std::string tray_tooltip(const TraySnapshot& snapshot) {
  return "Vesk - " + text(snapshot.locale, mode_translation_key(snapshot.mode)) + " - " +
         text(snapshot.locale, snapshot.active ? "vpn_on" : "vpn_off") + " - " + selected_node_menu_label(snapshot);
}

shell::Menu tray_menu(const TraySnapshot& s) {
  const std::string& lang = s.locale;
  const bool toggle_enabled =
      !s.busy && s.status != state::VpnState::Connecting && s.status != state::VpnState::Reconnecting;
  shell::MenuItem toggle = item(Kind::Action, std::string(MENU_TOGGLE_VPN),
                                text(lang, s.active ? "vpn_disable" : "vpn_enable"), toggle_enabled);

  shell::MenuItem modes = item(Kind::Submenu, "", text(lang, mode_translation_key(s.mode)), true);
  for (std::string_view key : {"mode.split", "mode.smart", "mode.global"}) {
    modes.children.push_back(item(Kind::Check, std::string(MENU_MODE_PREFIX) + std::string(key),
                                  text(lang, mode_translation_key(key)), true, s.mode == key));
  }

  shell::MenuItem nodes =
      item(Kind::Submenu, "", selected_node_menu_label(s), s.mode != "mode.smart" && !s.nodes.empty());
  // Only the first node with the chosen identifier carries the mark, so
  // two entries that share an identifier never both look chosen.
  bool marked = false;
  for (const auto& node : s.nodes) {
    bool checked = !marked && s.selected && s.selected->id == node.id;
    marked = marked || checked;
    nodes.children.push_back(
        item(Kind::Check, std::string(MENU_NODE_PREFIX) + node.id, node_menu_label(lang, node), true, checked));
  }
  if (s.nodes.empty()) nodes.children.push_back(item(Kind::Action, "", text(lang, "node_none_available"), false));

  shell::Menu menu;
  menu.items.push_back(std::move(toggle));
  menu.items.push_back(item(Kind::Separator, "", "", true));
  menu.items.push_back(std::move(modes));
  menu.items.push_back(std::move(nodes));
  menu.items.push_back(item(Kind::Separator, "", "", true));
  menu.items.push_back(item(Kind::Action, std::string(MENU_OPEN_WINDOW), text(lang, "show_window"), true));
  menu.items.push_back(item(Kind::Action, std::string(MENU_QUIT), text(lang, "quit"), true));
  return menu;
}

Result<shell::Menu> build_tray_menu(App&, const TraySnapshot& snapshot) { return tray_menu(snapshot); }

AppError menu_build_error(std::string_view reason) {
  return app_error("TRAY_MENU_BUILD_FAILED", "Failed to build tray menu", nlohmann::json{{"reason", reason}});
}

}  // namespace vesk::tray
