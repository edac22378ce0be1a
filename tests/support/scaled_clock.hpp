// A clock that runs faster than real time by a fixed factor, for tests
// where real processes answer in real time but the application's pauses
// (seconds of back-off) should pass quickly.
#pragma once

#include "tasks/clock.hpp"

namespace vesk::testing {

class ScaledClock final : public tasks::Clock {
 public:
  explicit ScaledClock(int factor) : factor_(factor) {}

  time_point now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) override;

 private:
  int factor_;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace vesk::testing
