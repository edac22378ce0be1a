// Connecting and disconnecting: the status and traffic reads, the start and
// stop commands and sequences, the toggle, the configuration write that
// account refreshes share, and the recovery watchdog.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "nodeapi/records.hpp"
#include "result.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::commands::vpn {

// The authoritative status: the stored one while this process runs the
// core, else what the service script reports (adopting a running core).
Result<state::VpnStatusSnapshot> current_vpn_status(App& app);
// The read status is active (state::is_active_state); false when the read
// fails.
bool vpn_is_active(App& app);

// "vpn:getStatus": the status read, emitted, the traffic poller set.
Result<nlohmann::json> vpn_get_status(App& app);
// "vpn:getTraffic": the core's totals while connected, else zeros.
Result<nlohmann::json> vpn_get_traffic(App& app, http::Client& client);

// "vpn:start", "vpn:stop", "vpn:toggle".
Result<nlohmann::json> vpn_start(App& app, http::Client& client);
Result<nlohmann::json> vpn_stop(App& app, http::Client& client);
Result<nlohmann::json> vpn_toggle(App& app, http::Client& client);

// The sequences the commands and the watchdog run under vpn_lock.
Result<nlohmann::json> start_runtime_inner(App& app, http::Client& client);
Result<nlohmann::json> stop_runtime_inner(App& app, http::Client& client);
// The same, each waiting for vpn_lock first.
Result<nlohmann::json> start_runtime_locked(App& app, http::Client& client);
Result<nlohmann::json> stop_runtime_locked(App& app, http::Client& client);

// Renders the core's configuration from `account` and the stored settings
// and writes it: "config.pending.yaml" when `pending`, else "config.yaml"
// (discarding any staged file). Gives the path of the file written, or of
// "config.yaml" when the account is disabled or has no usable node.
Result<std::filesystem::path> write_account_config(App& app, const nodeapi::MeResponse& account, bool pending);

// Starts the recovery watchdog task; it runs for the life of the process.
void spawn_tun_recovery_watchdog(App& app);

}  // namespace vesk::commands::vpn
