// The connection's stored status and the runtime flag, the rule by which
// they change, the proxy core's work directory and the trust test of the
// installed core. No event is emitted here; callers emit what they change.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "result.hpp"
#include "runtime/layout.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::vpn_process {

// Stores `status` with `detail`: Connected stamps a new connection time and
// keeps the totals; Disconnected and Error clear the time; every state but
// Connected resets the traffic totals. A poisoned lock changes nothing.
void set_vpn_status(state::BridgeState& state, state::VpnState status, std::optional<std::string> detail = {});

// Swaps runtime_active; clearing it also resets the traffic totals.
void set_runtime_flags(state::BridgeState& state, bool active);

// Both totals 0, updated now; a poisoned lock skips it.
void reset_traffic(state::BridgeState& state);

// The environment's core directory, else "mihomo" in the application data
// directory; nothing is created.
Result<std::filesystem::path> mihomo_work_dir(App& app);

// The core installed for the account `uid`, when it may be run: a regular
// file (not a link), owned by root, not writable by group or others.
Result<std::filesystem::path> ensure_runtime_binary_staged(const runtime::PrivilegedLayout& layout, uid_t uid);
Result<std::filesystem::path> ensure_runtime_binary_staged(App& app);

}  // namespace vesk::vpn_process
