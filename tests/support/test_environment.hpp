// An Environment for tests: the data directory inside a temporary
// directory, a recording launch-at-login facility, a fixed locale, and a
// privileged runtime that finds no core.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "constants.hpp"
#include "environment.hpp"
#include "runtime/privileged.hpp"
#include "temp_dir.hpp"

namespace vesk::testing {

// Launch at login held in memory; each call is recorded, and any operation
// can be made to fail with a given text. Calls may come from several tasks;
// the fields are for set-up and checks while no task runs.
class FakeLaunchAtLogin final : public platform::LaunchAtLogin {
 public:
  bool enabled = false;
  std::optional<std::string> fail_read, fail_enable, fail_disable;
  std::vector<std::string> calls;  // "read", "enable", "disable"

  Expected<bool, std::string> is_enabled() override;
  Expected<void, std::string> enable() override;
  Expected<void, std::string> disable() override;

 private:
  std::mutex mutex_;
};

// A privileged runtime with no core behind it: every status probe finds none
// (so the stored status counts) and every other action is refused. Tests
// of the connection put their own in its place.
class NoCoreRuntime final : public runtime::PrivilegedRuntime {
 public:
  Result<void> install(App&, std::string_view) override { return refused(); }
  Result<void> start(App&) override { return refused(); }
  Result<void> stop(App&) override { return refused(); }
  Result<std::optional<state::VpnStatusSnapshot>> status(App&) override {
    return std::optional<state::VpnStatusSnapshot>{};
  }
  Result<void> run_privileged(App&, std::string_view) override { return refused(); }

 private:
  static AppError refused() { return app_error("TEST_RUNTIME_REFUSED", "No privileged runtime in this test"); }
};

struct TestEnvironment {
  // A control endpoint adopted by an App on this environment ends with it.
  constants::ControlEndpointScope control_endpoint;
  TempDir root;
  std::filesystem::path data_dir;  // root/data/app.vesk.client, not created
  std::shared_ptr<FakeLaunchAtLogin> launch_at_login = std::make_shared<FakeLaunchAtLogin>();
  std::optional<std::string> locale;
  Environment env;

  TestEnvironment();
  std::filesystem::path file(const std::string& name) const { return data_dir / name; }
};

}  // namespace vesk::testing
