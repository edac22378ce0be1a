#include "manual_clock.hpp"

#include <thread>

namespace vesk::testing {

namespace {

// Polls `done` in real time until it holds or `limit` passes.
template <class F>
bool poll_until(std::chrono::milliseconds limit, F done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) {
  // Counted as begun before it counts as waiting, so a caller that reads the
  // waiter count and then the waits begun never takes a new wait for an old one.
  const std::uint64_t id = waits_begun_++;
  ++waiters_;
  {
    std::lock_guard seen(seen_mutex_);
    seen_[id] = 0;
  }
  bool result = false;
  for (;;) {
    // Read before the time, so the epoch noted never runs ahead of it.
    const std::uint64_t epoch = epoch_.load();
    if (ready()) {
      result = true;
      break;
    }
    if (now() >= deadline) break;
    {
      std::lock_guard seen(seen_mutex_);
      seen_[id] = epoch;
    }
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  {
    // Leaves the waiter count before the settled set, so a caller that sees
    // this wait settled also sees that it ended.
    std::lock_guard seen(seen_mutex_);
    --waiters_;
    seen_.erase(id);
  }
  return result;
}

bool ManualClock::wait_for_waiters(int n, std::chrono::milliseconds limit) const {
  return poll_until(limit, [&] { return waiters_.load() >= n; });
}

bool ManualClock::wait_for_waits_begun(std::uint64_t n, std::chrono::milliseconds limit) const {
  return poll_until(limit, [&] { return waits_begun_.load() >= n; });
}

bool ManualClock::settle(std::chrono::milliseconds limit) const {
  const std::uint64_t target = epoch_.load();
  return poll_until(limit, [&] {
    std::lock_guard seen(seen_mutex_);
    for (const auto& [id, epoch] : seen_) {
      if (epoch < target) return false;
    }
    return true;
  });
}

}  // namespace vesk::testing
