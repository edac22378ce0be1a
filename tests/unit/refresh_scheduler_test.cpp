// The account refresh scheduler on the manual clock: when it refreshes, how
// settings saves restart its wait, and what it logs.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "account_app.hpp"
#include "commands/scheduler.hpp"
#include "commands/settings_commands.hpp"
#include "log.hpp"

namespace vesk::commands::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AccountApp;
using testing::service_account;
using testing::service_node;

// Collects the lines of one logger from any thread while it lives.
class LogLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Moves the clock on and lets the one waiting task see it; true when that
// made it leave its wait and begin the next one.
bool advance(testing::ManualClock& clock, std::chrono::seconds by) {
  auto begun = clock.waits_begun();
  clock.advance(by);
  EXPECT_TRUE(clock.settle());
  // The waiter count first: a wait that ended and a next one that began
  // between the two reads then shows as the next wait, never as the old one.
  if (clock.waiters() == 1 && clock.waits_begun() == begun) return false;
  EXPECT_TRUE(clock.wait_for_waits_begun(begun + 1));
  return true;
}

class RefreshScheduler : public ::testing::Test {
 protected:
  RefreshScheduler() {
    logger_->sinks().push_back(log_);
    w.serve_account(service_account({service_node(1, "Alpha")}));
    w.store_key("k");
  }
  ~RefreshScheduler() override {
    w.a.app.reset();  // ends the scheduler before the sink goes
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
  }

  void settings(const std::string& auto_refresh) {
    w.store_settings(json{{"selectedNodeId", "1"}, {"autoRefresh", auto_refresh}}.dump());
  }

  // Starts the scheduler and waits until its first wait has begun.
  void start() {
    spawn_data_refresh_scheduler(w.app());
    ASSERT_TRUE(clock().wait_for_waits_begun(1));
  }

  bool advance(std::chrono::seconds by) { return account::advance(clock(), by); }

  // A settings save through "settings:set", which wakes the scheduler;
  // waits for its next wait.
  void save_auto_refresh(const std::string& value) {
    auto begun = clock().waits_begun();
    auto payload = vesk::json::parse(json{{"autoRefresh", value}}.dump());
    ASSERT_TRUE(settings_commands::settings_set(w.app(), *payload));
    ASSERT_TRUE(clock().wait_for_waits_begun(begun + 1));
  }

  std::size_t refreshes() const { return w.queries().size(); }
  testing::ManualClock& clock() { return *w.a.clock; }

  std::shared_ptr<spdlog::logger> logger_ = log::get("vesk_lib::commands::account");
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  AccountApp w;
};

TEST_F(RefreshScheduler, EachIntervalRefreshesWhenItEndsAndNotBefore) {
  struct Case {
    std::string setting;
    std::chrono::seconds interval;
  };
  for (const auto& c : std::vector<Case>{{"6h", 21600s}, {"12h", 43200s}, {"24h", 86400s}}) {
    SCOPED_TRACE(c.setting);
    AccountApp fresh;
    fresh.serve_account(service_account({service_node(1, "Alpha")}));
    fresh.store_key("k");
    fresh.store_settings(json{{"selectedNodeId", "1"}, {"autoRefresh", c.setting}}.dump());
    auto& manual = *fresh.a.clock;
    spawn_data_refresh_scheduler(fresh.app());
    ASSERT_TRUE(manual.wait_for_waits_begun(1));
    EXPECT_EQ(fresh.queries(), std::vector<std::string>{"act=info&key=k"});

    for (std::size_t round = 2; round <= 3; ++round) {
      EXPECT_FALSE(account::advance(manual, c.interval - 1s));
      EXPECT_TRUE(account::advance(manual, 1s));
      EXPECT_EQ(fresh.queries().size(), round);
    }
  }
}

TEST_F(RefreshScheduler, OffRefreshesOnlyAtStart) {
  settings("off");
  start();
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_FALSE(advance(24h * 365));
  EXPECT_EQ(refreshes(), 1u);
  // Switching it on counts the interval from the save.
  save_auto_refresh("6h");
  EXPECT_FALSE(advance(6h - 1s));
  EXPECT_TRUE(advance(1s));
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(RefreshScheduler, SwitchingToOffCancelsThePendingRefresh) {
  settings("6h");
  start();
  EXPECT_FALSE(advance(5h));
  save_auto_refresh("off");
  EXPECT_FALSE(advance(24h * 30));
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(RefreshScheduler, AShorterIntervalTakesEffectFromTheSave) {
  settings("24h");
  start();
  EXPECT_FALSE(advance(10h));
  save_auto_refresh("6h");
  // 16 hours after the start: the old wait had 14 hours to go.
  EXPECT_FALSE(advance(6h - 1s));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_TRUE(advance(1s));
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_TRUE(advance(6h));
  EXPECT_EQ(refreshes(), 3u);
}

TEST_F(RefreshScheduler, ANoticeGivenDuringARefreshIsNotLost) {
  settings("24h");
  start();
  {
    // The scheduled refresh waits for this lock; meanwhile the settings change.
    auto held = w.app().state().account_lock.lock();
    clock().advance(24h);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (w.app().state().account_lock.waiting() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(w.app().state().account_lock.waiting(), 1u);
    auto payload = vesk::json::parse(R"({"autoRefresh": "12h"})");
    ASSERT_TRUE(settings_commands::settings_set(w.app(), *payload));
  }
  // After the refresh, the kept notice ends the next wait at once and the
  // wait after it runs on the new setting.
  ASSERT_TRUE(clock().wait_for_waits_begun(3));
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_FALSE(advance(12h - 1s));
  EXPECT_TRUE(advance(1s));
  EXPECT_EQ(refreshes(), 3u);
}

TEST_F(RefreshScheduler, WithoutAKeyNothingIsSentOrLogged) {
  std::filesystem::remove(w.t().file("config.json"));
  settings("6h");
  start();
  EXPECT_TRUE(advance(6h));
  EXPECT_TRUE(advance(6h));
  EXPECT_TRUE(w.queries().empty());
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(RefreshScheduler, UnreadableSettingsGiveHourlyAttemptsAndWarnings) {
  w.store_settings("{\"autoRefresh\": ");
  start();
  EXPECT_TRUE(w.file_text("account-cache.json").has_value());
  EXPECT_FALSE(advance(3599s));
  EXPECT_TRUE(advance(1s));
  EXPECT_EQ(refreshes(), 2u);

  auto lines = log_->lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> starts = {
      "warning [data] Initial account refresh failed: AppError { code: \"DATA_STORE_INVALID_JSON\"",
      "warning [data] Failed to load the node refresh interval: AppError { code: \"DATA_STORE_INVALID_JSON\"",
      "warning [data] Scheduled account refresh failed: AppError { code: \"DATA_STORE_INVALID_JSON\"",
      "warning [data] Failed to load the node refresh interval: AppError { code: \"DATA_STORE_INVALID_JSON\""};
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
}

TEST_F(RefreshScheduler, ARefreshWhileConnectedStagesTheConfiguration) {
  settings("12h");
  w.set_status(state::VpnState::Connected);
  start();
  EXPECT_TRUE(w.file_text("mihomo/config.pending.yaml").has_value());
  EXPECT_FALSE(w.file_text("mihomo/config.yaml").has_value());
}

}  // namespace
}  // namespace vesk::commands::account
