// A clock that moves only when the test advances it, so waits of seconds or
// hours finish at once. Waiters poll briefly in real time.
#pragma once

#include <atomic>
#include <chrono>

#include "tasks/clock.hpp"

namespace vesk::testing {

class ManualClock final : public tasks::Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;

  void advance(duration d) { ticks_ += d.count(); }
  // Tasks waiting on this clock right now.
  int waiters() const { return waiters_.load(); }
  // Waits (in real time, up to `limit`) until at least `n` tasks wait on this clock.
  bool wait_for_waiters(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::atomic<duration::rep> ticks_{duration(std::chrono::hours(1000)).count()};
  std::atomic<int> waiters_{0};
};

}  // namespace vesk::testing
