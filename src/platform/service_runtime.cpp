#include "platform/service_runtime.hpp"

#include "app.hpp"
#include "vpn_process/status.hpp"

namespace vesk::platform {

Result<void> ServiceScriptRuntime::install(App& app, std::string_view sha256) {
  VESK_TRY_VOID(check_script_reads_work_dir(app));
  return run_runtime_with_sudo(app, "install", sha256);
}

Result<void> ServiceScriptRuntime::start(App& app) {
  VESK_TRY_VOID(check_script_reads_work_dir(app));
  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  VESK_TRY_VOID(check_config_file(work_dir));
  return platform::run_privileged(app, "start");
}

Result<void> ServiceScriptRuntime::stop(App& app) {
  VESK_TRY_VOID(platform::run_privileged(app, "stop"));
  vpn_process::set_runtime_flags(app.state(), false);
  vpn_process::set_vpn_status(app.state(), state::VpnState::Disconnected, std::nullopt);
  return {};
}

Result<std::optional<state::VpnStatusSnapshot>> ServiceScriptRuntime::status(App& app) { return runtime_status(app); }

Result<void> ServiceScriptRuntime::run_privileged(App& app, std::string_view action) {
  return platform::run_privileged(app, action);
}

}  // namespace vesk::platform
