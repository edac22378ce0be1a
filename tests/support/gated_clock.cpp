/*
 * Stops chosen waits at a gate and, once it opens, lets them finish on the scaled clock. The rule
 * set by hold_when or hold_after picks the waits. A true answer from the release_when event is
 * stored in released_, so the gate then stays open for later waits.
 */
#include "gated_clock.hpp"

#include <memory>

namespace vesk::testing {

namespace {

// A held wait gives up after this much real time and opens the gate, so a
// test whose gate never opens fails instead of hanging.
constexpr auto kLongestHold = std::chrono::seconds(60);
constexpr auto kLook = std::chrono::milliseconds(2);

}  // namespace

void GatedClock::hold_when(std::function<bool(duration)> rule) {
  std::lock_guard guard(rule_mutex_);
  rule_ = std::move(rule);
}

void GatedClock::hold_after(int n) {
  auto free_waits = std::make_shared<std::atomic<int>>(n);
  // fetch_sub gives the value before the decrement: with n = 2 the waits see 2, 1 and 0, so the
  // third is the first one held.
  hold_when([free_waits](duration) { return free_waits->fetch_sub(1) <= 0; });
}

void GatedClock::release_when(std::function<bool()> event) {
  std::lock_guard guard(rule_mutex_);
  event_ = std::move(event);
}

bool GatedClock::picks(duration wait) {
  std::lock_guard guard(rule_mutex_);
  return rule_ && rule_(wait);
}

bool GatedClock::opened() {
  if (released_.load()) return true;
  std::function<bool()> event;
  {
    std::lock_guard guard(rule_mutex_);
    event = event_;
  }
  if (event && event()) released_ = true;
  return released_.load();
}

bool GatedClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                            const std::function<bool()>& ready) {
  if (picks(deadline - now())) {
    ++held_;
    ++holding_;
    const auto give_up = std::chrono::steady_clock::now() + kLongestHold;
    while (!ready() && !opened()) {
      if (std::chrono::steady_clock::now() >= give_up) {
        released_ = true;
        break;
      }
      // Gives up the caller's lock while it sleeps, so others can change what ready tests, and
      // wakes by itself to notice a release that comes without a notify.
      cv.wait_for(lock, kLook);
    }
    --holding_;
  }
  return scaled_.wait_until(lock, cv, deadline, ready);
}

}  // namespace vesk::testing
