// A clock that runs faster than real time by a fixed factor, except that the
// waits a rule picks are held at a gate: a held wait lasts until the test
// opens the gate (or an event it names happens, or the wait is ready), then
// runs out its time as usual. The test, not a real-time margin, decides when
// such a pause ends.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "scaled_clock.hpp"
#include "tasks/clock.hpp"

namespace vesk::testing {

class GatedClock final : public tasks::Clock {
 public:
  explicit GatedClock(int factor = 100) : scaled_(factor) {}

  time_point now() const override { return scaled_.now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;

  // Picks the waits to hold, by how long each would last; none until set.
  void hold_when(std::function<bool(duration)> rule);
  // Lets the next `n` waits pass and holds every one after them.
  void hold_after(int n);
  // Opens the gate: held waits go on, and no later wait is held. A wait
  // held for a minute of real time opens it by itself.
  void release() { released_ = true; }
  // Opens the gate once `event` holds; a held wait looks at it every few
  // milliseconds of real time.
  void release_when(std::function<bool()> event);

  // Waits the rule has picked so far, held or (once the gate is open) let through.
  int held() const { return held_.load(); }
  // Waits at the gate right now.
  int holding() const { return holding_.load(); }

 private:
  bool picks(duration wait);
  bool opened();

  ScaledClock scaled_;
  std::mutex rule_mutex_;
  std::function<bool(duration)> rule_;
  std::function<bool()> event_;
  std::atomic<bool> released_{false};
  std::atomic<int> held_{0};
  std::atomic<int> holding_{0};
};

}  // namespace vesk::testing
