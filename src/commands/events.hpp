// State events to the page, and the tray's copies of the stored choices and
// nodes ("hydration"). Event payloads are JSON text in declaration order.
#pragma once

#include "result.hpp"
#include "settings.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}
namespace vesk::nodeapi {
struct MeResponse;
}

namespace vesk::commands {

inline constexpr std::string_view EVENT_VPN_STATUS = "vpn:onStatus";
inline constexpr std::string_view EVENT_NODE_LIST_UPDATED = "node:onListUpdated";
inline constexpr std::string_view EVENT_SELECTION_CHANGE = "selection:onChange";
inline constexpr std::string_view EVENT_SETTINGS_CHANGE = "settings:onChange";
inline constexpr std::string_view EVENT_RUNTIME_PROGRESS = "runtime:onProgress";

// Sends one event to every listener of the page; a refusal is logged as a
// warning and goes no further.
void emit_event(App& app, std::string_view event, const nlohmann::ordered_json& payload);

void emit_vpn_status(App& app, const state::VpnStatusSnapshot& status);
void emit_account_state(App& app, const nodeapi::MeResponse& account);
// "selection:onChange", then "settings:onChange", even when the first fails.
void emit_settings_state(App& app, const settings::UserSettings& settings);

// The tray's mode, selected node and language, in that order.
Result<void> hydrate_settings_state(App& app, const settings::UserSettings& settings);
// The tray's node list: the account's buildable nodes, in order.
Result<void> hydrate_account_state(App& app, const nodeapi::MeResponse& account);
// At start-up: the copies from settings.json, then from account-cache.json.
Result<void> hydrate_persisted_state(App& app);

// "mode.split", "mode.smart" or "mode.global".
std::string mode_key(settings::ProxyMode mode);

}  // namespace vesk::commands
