// A clock that moves only when the test advances it, so waits of seconds or
// hours finish at once. Waiters poll briefly in real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "tasks/clock.hpp"

namespace vesk::testing {

class ManualClock final : public tasks::Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;

  void advance(duration d) {
    ticks_ += d.count();
    ++epoch_;
  }
  // Tasks waiting on this clock right now.
  int waiters() const { return waiters_.load(); }
  // Waits (in real time, up to `limit`) until at least `n` tasks wait on this clock.
  bool wait_for_waiters(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Waits begun on this clock so far, ended or not.
  std::uint64_t waits_begun() const { return waits_begun_.load(); }
  // Waits (in real time, up to `limit`) until at least `n` waits have begun.
  bool wait_for_waits_begun(std::uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits (in real time, up to `limit`) until every task waiting on this
  // clock has looked at the time since the last advance: each has then
  // either left its wait or found its deadline still ahead.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::atomic<duration::rep> ticks_{duration(std::chrono::hours(1000)).count()};
  std::atomic<int> waiters_{0};
  std::atomic<std::uint64_t> waits_begun_{0};
  std::atomic<std::uint64_t> epoch_{0};  // advances so far
  // The epoch each current wait last looked at the time in, by wait.
  mutable std::mutex seen_mutex_;
  std::map<std::uint64_t, std::uint64_t> seen_;
};

}  // namespace vesk::testing
