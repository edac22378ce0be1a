// The status of the privileged core, read without a prompt: the script's
// "status" answer, and the pid file that tells "not set up" from "unknown".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "result.hpp"
#include "runtime/layout.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::platform {

// The script's "status" answers: the core runs, or it does not. Any other
// exit (sudo refusing the rule exits 1) is no answer about the core.
inline constexpr int STATUS_RUNNING = 0;
inline constexpr int STATUS_NOT_RUNNING = 3;

// The root-owned pid file the script keeps while the core of the account
// `uid` runs: "run/UID.pid" in the state directory (readable by all).
std::filesystem::path core_pid_file(const runtime::PrivilegedLayout& layout, uid_t uid);

// None while runtime_active is set (nothing runs); else sudo -n "status":
// VpnState::Connected when the script answers that the core runs, none when it
// answers that it does not. Any other answer (a refused rule, a failing
// script) is none only when the account has no pid file (no core of its
// was ever left running, as before the first set-up); else VpnState::Error
// with a detail that says the set-up is needed, which a connect
// then runs. Never prompts.
Result<std::optional<state::VpnStatusSnapshot>> runtime_status(App& app);

}  // namespace vesk::platform
