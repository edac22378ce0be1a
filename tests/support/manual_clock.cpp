#include "manual_clock.hpp"

#include <thread>

namespace vesk::testing {

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) {
  ++waiters_;
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    if (now() >= deadline) break;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  --waiters_;
  return result;
}

bool ManualClock::wait_for_waiters(int n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (waiters_.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace vesk::testing
