/*
 * Implements the ticketed operation locks and the notifier. Each lock call draws a ticket and
 * waits until serving_ reaches it; unlock advances serving_ by one, which gives first come, first
 * served. The per-thread list `held` feeds the order check.
 */
#include "tasks/sync.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vesk::tasks {

namespace {

// The ranks of the operation locks this thread holds, in the order taken.
thread_local std::vector<const OperationLock*> held;

}  // namespace

bool lock_order_checked() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

OperationLock::Guard OperationLock::lock() {
  // Checked before a ticket is drawn, so a wrong order aborts at once, even when no deadlock would
  // have followed.
  if (lock_order_checked()) {
    for (const auto* other : held) {
      if (other->rank() >= rank_) {
        std::fprintf(stderr, "lock order violation: taking %s while holding %s\n", name_, other->name());
        std::abort();
      }
    }
  }
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
  held.push_back(this);
  return Guard(this);
}

std::uint64_t OperationLock::waiting() {
  std::lock_guard lock(mutex_);
  // With next_ticket_ 5 and serving_ 2, ticket 2 holds the lock and 3 and 4 wait: 5 - 2 - 1 = 2.
  return next_ticket_ - serving_ - (next_ticket_ > serving_ ? 1 : 0);
}

void OperationLock::unlock() {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (*it == this) {
      held.erase(std::next(it).base());
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters because only the one with the matching ticket may go on; notify_one could
  // wake a different one.
  cv_.notify_all();
}

void Notifier::notify() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_all();
}

void Notifier::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return pending_; });
  pending_ = false;
}

bool Notifier::wait_for(Clock& clock, Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  bool notified = clock.wait_until(lock, cv_, clock.now() + timeout, [&] { return pending_; });
  if (notified) pending_ = false;
  return notified;
}

}  // namespace vesk::tasks
