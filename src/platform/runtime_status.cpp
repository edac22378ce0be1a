#include "platform/runtime_status.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app.hpp"
#include "platform/privileged_run.hpp"
#include "util/command.hpp"

namespace vesk::platform {

std::filesystem::path core_pid_file(const runtime::PrivilegedLayout& layout, uid_t uid) {
  return layout.state_dir / "run" / fmt::format("{}.pid", uid);
}

Result<std::optional<state::VpnStatusSnapshot>> runtime_status(App& app) {
  using Snapshot = std::optional<state::VpnStatusSnapshot>;
  if (app.state().runtime_active.load()) return Snapshot();
  VESK_TRY(auto code, run_runtime_noninteractive_exit(app, "status"));
  if (code == STATUS_RUNNING) {
    return Snapshot(state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt});
  }
  if (code == STATUS_NOT_RUNNING) return Snapshot();
  // sudo refused the rule (it is missing, or asks for a password), or the
  // script failed. With no pid file of this account no core of its was
  // started (the script writes one before it answers a start and removes it
  // only once the core is gone): not running, as before any set-up.
  // Otherwise whether a core runs is unknown, so this is no
  // "disconnected"; a connect runs the set-up, as after a failed start.
  std::error_code ec;
  if (!std::filesystem::exists(core_pid_file(app.env().privileged_layout, app.env().account_uid), ec) && !ec) {
    return Snapshot();
  }
  return Snapshot(state::VpnStatusSnapshot{
      state::VpnState::Error,
      util::platform_message("The ",
                             " privileged runtime did not answer its status; connecting runs the administrator "
                             "set-up again"),
      std::nullopt});
}

}  // namespace vesk::platform
