/*
 * Implements sleeping on top of each clock's own wait_until, so a sleep follows whichever clock it
 * is given.
 */
#include "tasks/clock.hpp"

namespace vesk::tasks {

void Clock::sleep_for(duration d) {
  std::mutex mutex;
  // The mutex and condition variable are local and `ready` stays false, so only the deadline can
  // end the sleep.
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  wait_until(lock, cv, now() + d, [] { return false; });
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) {
  return cv.wait_until(lock, deadline, ready);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace vesk::tasks

namespace vesk {

void sleep_ms(tasks::Clock& clock, std::uint64_t ms) {
  clock.sleep_for(std::chrono::seconds(ms / 1000) + std::chrono::milliseconds(ms % 1000));
}

}  // namespace vesk
