#include "fake_runtime.hpp"

#include <algorithm>

#include "app.hpp"
#include "vpn_process/status.hpp"

namespace vesk::testing {

void FakeRuntime::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeRuntime::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeRuntime::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

Result<void> FakeRuntime::install(App&, std::string_view) {
  record("install");
  return {};
}

FakeProxyCore* FakeRuntime::core() {
  std::lock_guard lock(core_mutex_);
  return core_.get();
}

bool FakeRuntime::running() {
  std::lock_guard lock(core_mutex_);
  if (work_dir) return core_ && core_->running();
  return core_running;
}

void FakeRuntime::end_core() {
  std::lock_guard lock(core_mutex_);
  if (core_ && core_->running()) core_->terminate();
  core_running = false;
}

Result<void> FakeRuntime::start(App&) {
  record("start");
  if (start_error) return unexpected(*start_error);
  if (work_dir) {
    std::lock_guard lock(core_mutex_);
    end_core();
    auto run = *work_dir / ("run-" + std::to_string(++generation_));
    std::filesystem::create_directories(run);
    std::filesystem::copy_file(*work_dir / "config.yaml", run / "config.yaml",
                               std::filesystem::copy_options::overwrite_existing);
    core_ = std::make_unique<FakeProxyCore>();
    core_->start(run, run / "config.yaml", knobs);
  }
  core_running = true;
  return {};
}

Result<void> FakeRuntime::stop(App& app) {
  record("stop");
  if (stop_error) return unexpected(*stop_error);
  end_core();
  if (on_stop) on_stop(app);
  vpn_process::set_runtime_flags(app.state(), false);
  vpn_process::set_vpn_status(app.state(), "disconnected");
  return {};
}

Result<std::optional<state::VpnStatusSnapshot>> FakeRuntime::status(App& app) {
  if (app.state().runtime_active.load()) return std::optional<state::VpnStatusSnapshot>{};
  record("status");
  if (status_error) return unexpected(*status_error);
  if (!running()) return std::optional<state::VpnStatusSnapshot>{};
  return std::optional<state::VpnStatusSnapshot>{state::VpnStatusSnapshot{"connected", std::nullopt, std::nullopt}};
}

Result<void> FakeRuntime::run_privileged(App&, std::string_view action) {
  record("privileged:" + std::string(action));
  if (action == "stop") {
    if (cleanup_error) return unexpected(*cleanup_error);
    end_core();
  }
  return {};
}

}  // namespace vesk::testing
