// Locks, guarded values and the notifier shared by the application's tasks.
//
// OperationLock: the four long-held locks, taken only in their rank order
// (runtime ensure, vpn, account, settings) and handed to waiters first come,
// first served. A debug build aborts on an acquisition out of order.
//
// Guarded<T>: a value with its mutex, held only to read or replace the value.
// A holder that unwinds by exception poisons it for good.
//
// Notifier: keeps at most one pending notice.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "result.hpp"
#include "tasks/clock.hpp"

namespace vesk::tasks {

enum class LockRank : std::uint8_t { RuntimeEnsure = 1, Vpn = 2, Account = 3, Settings = 4 };

// True in builds that check the lock order.
bool lock_order_checked();

class OperationLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    friend class OperationLock;
    explicit Guard(OperationLock* lock) : lock_(lock) {}
    OperationLock* lock_;
  };

  OperationLock(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

  // Waits for the lock in arrival order. Taking it while this thread holds a
  // lock of the same or a later rank aborts in checked builds. The guard is
  // released on the thread that took it (a task is one thread).
  [[nodiscard]] Guard lock();

  // Tasks queued for the lock, its holder not counted.
  std::uint64_t waiting();

  LockRank rank() const { return rank_; }
  const char* name() const { return name_; }

 private:
  void unlock();

  LockRank rank_;
  const char* name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The state of a lock whose holder failed while holding it.
struct Poisoned {};

template <class T>
class Guarded {
 public:
  explicit Guarded(T value = T{}) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  using Outcome = Expected<
      std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, std::monostate, std::invoke_result_t<F, T&>>,
      Poisoned>;

  // Runs `fn(value)` under the lock and gives its result. An exception from
  // `fn` poisons the lock and goes on unwinding.
  template <class F>
  Outcome<F> with(F&& fn) {
    std::lock_guard lock(mutex_);
    return locked(std::forward<F>(fn));
  }

  // Like with(), but runs nothing and gives none at once while another
  // thread holds the lock.
  template <class F>
  std::optional<Outcome<F>> try_with(F&& fn) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return locked(std::forward<F>(fn));
  }

  Expected<T, Poisoned> get() {
    return with([](T& v) { return v; });
  }

  Expected<std::monostate, Poisoned> set(T value) {
    return with([&](T& v) { v = std::move(value); });
  }

  bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  template <class F>
  Outcome<F> locked(F&& fn) {
    if (poisoned_) return Poisoned{};
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
        std::forward<F>(fn)(value_);
        return std::monostate{};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

class Notifier {
 public:
  // Leaves a notice; notices given before the next wait count as one.
  void notify();
  // Waits for a notice and takes it.
  void wait();
  // Waits for a notice until `timeout` of `clock`'s time has passed; true
  // when a notice was taken.
  bool wait_for(Clock& clock, Clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace vesk::tasks
