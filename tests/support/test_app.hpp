// An application for tests: the test environment, a recording shell, a
// recording tray and a manual clock, wired into one App.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "fake_shell.hpp"
#include "manual_clock.hpp"
#include "test_environment.hpp"

namespace vesk::testing {

// Counts what the application asked of the tray.
class FakeTray final : public tray::Tray {
 public:
  std::atomic<int> refreshes{0};
  std::atomic<int> initializations{0};
  std::atomic<int> stops_before_exit{0};
  std::atomic<bool> fail_refresh{false};
  std::vector<std::string> menu_events;  // guarded by mutex
  std::mutex mutex;

  Result<void> refresh(App& app) override;
  Result<void> initialize(App& app) override;
  void ensure_traffic_title_polling(App&) override {}
  void stop_runtime_before_exit(App&) override { ++stops_before_exit; }
  void handle_menu_event(App&, std::string_view id) override;
};

struct TestApp {
  TestEnvironment t;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<App> app;

  // `locale` is the system locale the application starts with.
  explicit TestApp(std::optional<std::string> locale = std::nullopt);
};

}  // namespace vesk::testing
