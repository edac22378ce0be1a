#include "commands/scheduler.hpp"

#include <chrono>
#include <optional>

#include "app.hpp"
#include "commands/account.hpp"
#include "commands/vpn.hpp"
#include "config_store.hpp"
#include "log.hpp"
#include "settings.hpp"
#include "util/random.hpp"

namespace vesk::commands::account {

namespace {

using Interval = std::optional<tasks::Clock::duration>;

// Waited for in "off": a span no process lives to see, so that wait ends
// only with a settings notice.
constexpr auto NO_TIMED_REFRESH = std::chrono::hours(24 * 365 * 100);
constexpr auto FALLBACK_INTERVAL = std::chrono::seconds(3600);

std::shared_ptr<spdlog::logger> scheduler_log() { return log::get("vesk_lib::commands::account"); }

Interval interval_of(settings::AutoRefreshInterval setting) {
  using settings::AutoRefreshInterval;
  switch (setting) {
    case AutoRefreshInterval::Off: return std::nullopt;
    case AutoRefreshInterval::SixHours: return std::chrono::seconds(21600);
    case AutoRefreshInterval::TwelveHours: return std::chrono::seconds(43200);
    case AutoRefreshInterval::TwentyFourHours: return std::chrono::seconds(86400);
  }
  return FALLBACK_INTERVAL;
}

// The interval the stored settings ask for; unreadable settings give an hour.
Interval current_interval(App& app) {
  auto stored = settings::load(app.env());
  if (!stored) {
    scheduler_log()->warn("[data] Failed to load the node refresh interval: {}", state::debug_string(stored.error()));
    return FALLBACK_INTERVAL;
  }
  return interval_of(stored->auto_refresh);
}

// Waits for the interval to pass or a settings notice; true when the
// interval passed first. When both are ready at once the winner is drawn at
// random, and a notice that loses stays pending for the next wait.
bool interval_elapsed(App& app, const Interval& interval) {
  auto& clock = app.clock();
  auto& changed = app.state().settings_changed;
  auto length = interval.value_or(std::chrono::duration_cast<tasks::Clock::duration>(NO_TIMED_REFRESH));
  auto deadline = clock.now() + length;
  if (!changed.wait_for(clock, length)) return true;
  if (interval && clock.now() >= deadline && (util::random_u64() & 1U) == 0) {
    changed.notify();
    return true;
  }
  return false;
}

void run_scheduler(App& app) {
  if (auto initial = refresh_account_from_store(app); !initial) {
    scheduler_log()->warn("[data] Initial account refresh failed: {}", state::debug_string(initial.error()));
  }
  auto& tasks = app.tasks();
  while (!tasks.stop_requested()) {
    Interval interval = current_interval(app);
    bool elapsed = interval_elapsed(app, interval);
    if (tasks.stop_requested()) return;
    // A settings notice, or the end of an "off" wait: read the setting anew.
    if (!elapsed || !interval) continue;
    if (auto scheduled = refresh_account_from_store(app); !scheduled) {
      scheduler_log()->warn("[data] Scheduled account refresh failed: {}", state::debug_string(scheduled.error()));
    }
  }
}

}  // namespace

Result<void> refresh_account_from_store(App& app) {
  auto& state = app.state();
  auto guard = state.account_lock.lock();
  VESK_TRY(auto key, config_store::get_key(app.env()));
  if (!key) return {};
  bool was_active = vpn::vpn_is_active(app);
  // Held for the whole refresh.
  std::shared_ptr<http::Client> client = state.http_client;
  VESK_TRY(auto account, refresh_with_key(app, *client, *key));
  return write_refreshed_account_config(app, account, was_active);
}

void spawn_data_refresh_scheduler(App& app) {
  app.tasks().spawn("data-refresh", [&app] { run_scheduler(app); });
}

}  // namespace vesk::commands::account
