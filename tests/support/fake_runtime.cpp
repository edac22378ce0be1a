#include "fake_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app.hpp"
#include "runtime/ensure.hpp"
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

std::vector<std::string> FakeRuntime::install_digests() const {
  std::lock_guard lock(mutex_);
  return install_digests_;
}

Result<void> FakeRuntime::install(App& app, std::string_view sha256) {
  record("install");
  {
    std::lock_guard lock(mutex_);
    install_digests_.emplace_back(sha256);
  }
  // The hook runs before install_error is read, so it can still decide how this install ends. The
  // call and its digest are already logged by then.
  if (on_install) on_install(app);
  if (install_error) return unexpected(*install_error);
  if (!install_copies) return {};
  auto work = vpn_process::mihomo_work_dir(app);
  if (!work) return unexpected(work.error());
  const auto staged = *work / "runtimes" / "runtime.staged";
  auto digest = runtime::sha256_file(staged);
  // An unreadable staged file and a wrong digest give the same error, and both return before the
  // target is touched, so an earlier core stays in place.
  if (!digest || *digest != sha256) {
    return unexpected(app_error("FAKE_INSTALL_REFUSED", "The staged core is missing or has another digest"));
  }
  // As install(1) does: whatever is at the target (a link, a directory) goes.
  const auto core = runtime::core_file(app.env().privileged_layout, app.env().account_uid);
  std::filesystem::remove_all(core);
  std::filesystem::create_directories(core.parent_path());
  std::filesystem::copy_file(staged, core);
  std::filesystem::permissions(core, std::filesystem::perms(0755));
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

// start calls this with core_mutex_ already held, which works because that mutex is recursive. The
// ended core object is kept, so core() still returns it until the next start replaces it.
void FakeRuntime::end_core() {
  std::lock_guard lock(core_mutex_);
  if (core_ && core_->running()) core_->terminate();
  core_running = false;
}

Result<void> FakeRuntime::start(App& app) {
  record("start");
  if (start_error) return unexpected(*start_error);
  if (work_dir) {
    std::lock_guard lock(core_mutex_);
    end_core();
    // Successive starts use run-1, run-2 and so on. A new FakeRuntime counts from 0 again, so on
    // the same work_dir it meets an old run-1, which overwrite_existing allows.
    auto run = *work_dir / ("run-" + std::to_string(++generation_));
    std::filesystem::create_directories(run);
    std::filesystem::copy_file(*work_dir / "config.yaml", run / "config.yaml",
                               std::filesystem::copy_options::overwrite_existing);
    core_ = std::make_unique<FakeProxyCore>();
    core_->start(run, run / "config.yaml", knobs);
    // A launched core is listening before the readiness wait begins, however
    // slow a sanitizer build makes its start; whether it answers well is up
    // to its knobs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (core_->running() && core_->stderr_text().find("listening on") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  core_running = true;
  if (on_start) on_start(app);
  return {};
}

Result<void> FakeRuntime::stop(App& app) {
  record("stop");
  if (stop_error) return unexpected(*stop_error);
  end_core();
  if (on_stop) on_stop(app);
  vpn_process::set_runtime_flags(app.state(), false);
  vpn_process::set_vpn_status(app.state(), state::VpnState::Disconnected);
  return {};
}

Result<std::optional<state::VpnStatusSnapshot>> FakeRuntime::status(App& app) {
  if (app.state().runtime_active.load()) return std::optional<state::VpnStatusSnapshot>{};
  record("status");
  if (status_error) return unexpected(*status_error);
  if (!running()) return std::optional<state::VpnStatusSnapshot>{};
  return std::optional<state::VpnStatusSnapshot>{
      state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt}};
}

Result<void> FakeRuntime::run_privileged(App&, std::string_view action) {
  record("privileged:" + std::string(action));
  if (action == "stop") {
    if (cleanup_error) return unexpected(*cleanup_error);
    end_core();
  }
  return {};
}

void put_placeholder_core(const Environment& env) {
  const auto core = runtime::core_file(env.privileged_layout, env.account_uid);
  std::filesystem::create_directories(core.parent_path());
  std::ofstream(core, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n";
  std::filesystem::permissions(core, std::filesystem::perms(0755));
}

}  // namespace vesk::testing
