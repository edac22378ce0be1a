// An Environment for tests: the data directory inside a temporary
// directory, a recording launch-at-login facility, and a fixed locale.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "environment.hpp"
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

struct TestEnvironment {
  TempDir root;
  std::filesystem::path data_dir;  // root/data/app.vesk.client, not created
  std::shared_ptr<FakeLaunchAtLogin> launch_at_login = std::make_shared<FakeLaunchAtLogin>();
  std::optional<std::string> locale;
  Environment env;

  TestEnvironment();
  std::filesystem::path file(const std::string& name) const { return data_dir / name; }
};

}  // namespace vesk::testing
