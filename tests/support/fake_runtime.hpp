// A privileged runtime held in memory: it keeps the real one's rules about
// the shared state (status runs nothing while runtime_active is set; a stop
// clears the flag and stores Disconnected) and records and scripts the
// rest.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "environment.hpp"
#include "fake_proxy_core.hpp"
#include "runtime/privileged.hpp"

namespace vesk::testing {

class FakeRuntime final : public runtime::PrivilegedRuntime {
 public:
  // What a status probe reports while runtime_active is clear: a running
  // core (true), none (false), or an error.
  std::optional<AppError> status_error;
  std::atomic<bool> core_running{false};
  std::optional<AppError> start_error, stop_error, cleanup_error;
  // When set, a start runs the fake proxy core on a copy of config.yaml from
  // this work directory (as the service script does), with `knobs`, and a
  // stop ends it; the core's state then decides what status reports.
  std::optional<std::filesystem::path> work_dir;
  std::optional<nlohmann::json> knobs;
  // Run inside each stop, before it returns (while the caller holds its locks).
  std::function<void(App&)> on_stop;
  // Run inside each start once its core runs (while the caller holds its locks).
  std::function<void(App&)> on_start;
  // An install fails with this error when set. Otherwise, with
  // install_copies, it does what the service script does: the staged core
  // ("runtimes/runtime.staged" in the work directory) replaces the layout's
  // core when its SHA-256 is the digest given; any other digest fails.
  std::optional<AppError> install_error;
  bool install_copies = false;
  // Run inside each install, first (while the caller holds its locks).
  std::function<void(App&)> on_install;

  Result<void> install(App& app, std::string_view sha256) override;
  Result<void> start(App& app) override;
  Result<void> stop(App& app) override;
  Result<std::optional<state::VpnStatusSnapshot>> status(App& app) override;
  Result<void> run_privileged(App& app, std::string_view action) override;

  // The running fake core, when one was started.
  FakeProxyCore* core();
  bool running();

  // "status", "start", "stop", "privileged:stop", "install", in order.
  std::vector<std::string> calls() const;
  int count(const std::string& call) const;
  // The digests the installs were given, in order.
  std::vector<std::string> install_digests() const;

 private:
  void record(std::string call);
  void end_core();
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> install_digests_;
  std::recursive_mutex core_mutex_;  // the core is started, probed and ended from several tasks
  std::unique_ptr<FakeProxyCore> core_;
  int generation_ = 0;
};

// A placeholder executable where the account of `env` finds its installed
// core, so that a connect's trust check passes without a real one.
void put_placeholder_core(const Environment& env);

}  // namespace vesk::testing
