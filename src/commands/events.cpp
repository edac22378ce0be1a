/*
 * Carries changed state two ways: as events to the page, and as copies in the shared state for the
 * tray. The emitters return nothing and only log a failure, since the change they report has
 * already happened. The hydrators return an error when a copy's lock cannot be used. At start-up
 * hydrate_persisted_state fills the copies from disk; later the commands call the single steps
 * after a save.
 */
#include "commands/events.hpp"

#include "app.hpp"
#include "commands/commands.hpp"
#include "log.hpp"
#include "nodeapi/nodes.hpp"
#include "nodeapi/records.hpp"
#include "store.hpp"

namespace vesk::commands {

void emit_event(App& app, std::string_view event, const nlohmann::ordered_json& payload) {
  std::string text;
  // dump() throws on text that is not valid UTF-8. The event is then dropped, so the exception
  // does not reach the command that sent it.
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    log::get("vesk::commands")->warn("[events] Failed to emit {}: {}", event, e.what());
    return;
  }
  auto sent = app.shell().emit(event, text);
  if (!sent) log::get("vesk::commands")->warn("[events] Failed to emit {}: {}", event, sent.error());
}

void emit_vpn_status(App& app, const state::VpnStatusSnapshot& status) {
  emit_event(app, EVENT_VPN_STATUS, json::to_ordered(status));
}

// Sends the account's snapshot, not the whole response.
void emit_account_state(App& app, const nodeapi::MeResponse& account) {
  emit_event(app, EVENT_NODE_LIST_UPDATED, json::to_ordered(account.snapshot()));
}

void emit_settings_state(App& app, const settings::UserSettings& s) {
  emit_event(app, EVENT_SELECTION_CHANGE,
             json::to_ordered(settings::SelectionSnapshot{s.proxy_mode, s.selected_node_id}));
  emit_event(app, EVENT_SETTINGS_CHANGE, json::to_ordered(s));
}

std::string mode_key(settings::ProxyMode mode) { return "mode." + std::string(settings::to_string(mode)); }

// Ends at the first copy that cannot be set; copies set before it keep their new values.
Result<void> hydrate_settings_state(App& app, const settings::UserSettings& s) {
  auto& state = app.state();
  if (!state.tray_mode.set(mode_key(s.proxy_mode))) return bridge_state_lock_error("trayMode");
  if (!state.tray_selected_node_id.set(s.selected_node_id)) return bridge_state_lock_error("traySelectedNodeId");
  // A language chosen by the user wins over the system's.
  std::string locale = s.locale ? *s.locale : settings::system_locale(app.env());
  if (!state.tray_locale.set(std::move(locale))) return bridge_state_lock_error("trayLocale");
  return {};
}

Result<void> hydrate_account_state(App& app, const nodeapi::MeResponse& account) {
  std::vector<state::TrayNodeOption> options;
  for (const auto& node : account.buildable_nodes()) {
    // The identifier is built by node_identity, the same function validate_selected_node compares
    // with, so a node offered here can be matched there.
    options.push_back(state::TrayNodeOption{nodeapi::node_identity(node), node.node_name, node.country});
  }
  if (!app.state().tray_nodes.set(std::move(options))) return bridge_state_lock_error("trayNodes");
  return {};
}

Result<void> hydrate_persisted_state(App& app) {
  VESK_TRY(auto stored, store::read_json<settings::UserSettings>(app.env(), store::SETTINGS_FILE));
  // Without stored settings the defaults are used.
  VESK_TRY(auto normalized, stored.value_or(settings::UserSettings{}).normalized());
  VESK_TRY_VOID(hydrate_settings_state(app, normalized));
  VESK_TRY(auto account, store::read_json<nodeapi::MeResponse>(app.env(), store::ACCOUNT_CACHE_FILE));
  // No cached account is not an error; the tray's node list is left as it is.
  if (!account) return {};
  return hydrate_account_state(app, *account);
}

}  // namespace vesk::commands
