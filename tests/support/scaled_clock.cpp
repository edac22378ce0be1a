/*
 * Converts between real and scaled time around the origin taken at construction; both directions
 * must use the same origin and factor.
 */
#include "scaled_clock.hpp"

namespace vesk::testing {

ScaledClock::time_point ScaledClock::now() const {
  return origin_ + (std::chrono::steady_clock::now() - origin_) * factor_;
}

bool ScaledClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) {
  // The inverse of now(): with factor 100, a deadline 5 s past the origin is 50 ms past it in real
  // time.
  auto real_deadline = origin_ + (deadline - origin_) / factor_;
  return cv.wait_until(lock, real_deadline, ready);
}

}  // namespace vesk::testing
