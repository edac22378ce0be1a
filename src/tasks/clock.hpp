// The one clock for sleeps and time-outs. Production uses the steady clock;
// tests use a manual clock that they advance, so back-offs of seconds and
// refresh intervals of hours run in microseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vesk::tasks {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;

  // Waits on `cv`, whose mutex `lock` holds, until `ready()` is true or the
  // clock reaches `deadline`. True when ready. `ready` is checked with the
  // lock held, before every wait and after every wake-up.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& ready) = 0;

  // Suspends the calling task for `d` of this clock's time.
  void sleep_for(duration d);
};

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;
};

// The process's steady clock.
Clock& system_clock();

}  // namespace vesk::tasks

namespace vesk {

// Suspends the calling task for `ms` milliseconds on `clock`.
void sleep_ms(tasks::Clock& clock, std::uint64_t ms);

}  // namespace vesk
