/*
 * Supplies the in-memory parts of a test environment. The launch-at-login fake records a call
 * before it decides whether to fail, so refused calls show up in the record too.
 */
#include "test_environment.hpp"

namespace vesk::testing {

Expected<bool, std::string> FakeLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  calls.emplace_back("read");
  if (fail_read) return *fail_read;
  return enabled;
}

Expected<void, std::string> FakeLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
  calls.emplace_back("enable");
  // A scripted failure returns before the flag changes, so `enabled` keeps its old value.
  if (fail_enable) return *fail_enable;
  enabled = true;
  return {};
}

Expected<void, std::string> FakeLaunchAtLogin::disable() {
  std::lock_guard lock(mutex_);
  calls.emplace_back("disable");
  if (fail_disable) return *fail_disable;
  enabled = false;
  return {};
}

TestEnvironment::TestEnvironment() : data_dir(root.path() / "data" / "app.vesk.client") {
  // The callbacks hold `this` and read the fields at call time, so a test may still change them,
  // but this object must outlive every copy of `env` that is used.
  env.data_dir = [this]() -> Expected<std::filesystem::path, std::string> { return data_dir; };
  env.launch_at_login = launch_at_login;
  env.system_locale = [this] { return locale; };
  env.privileged_runtime = std::make_shared<NoCoreRuntime>();
}

}  // namespace vesk::testing
