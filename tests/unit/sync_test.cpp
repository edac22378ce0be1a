/*
 * Tests the concurrency pieces of the tasks code: ranked operation locks, values guarded against a
 * holder that throws, a notifier that keeps one notice, the clock and a task group. Timed waits
 * run on a ManualClock that the tests advance themselves, so hours pass at once. Where two threads
 * meet, one waits until the other is counted as a waiter before it advances the clock or notifies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "manual_clock.hpp"
#include "tasks/sync.hpp"
#include "tasks/task.hpp"

namespace vesk::tasks {
namespace {

// Declared in the order in which they may be nested.
struct Locks {
  OperationLock runtime_ensure{LockRank::RuntimeEnsure, "runtime_ensure_lock"};
  OperationLock vpn{LockRank::Vpn, "vpn_lock"};
  OperationLock account{LockRank::Account, "account_lock"};
  OperationLock settings{LockRank::Settings, "settings_lock"};
};

TEST(OperationLock, TheFixedOrderNestsFreely) {
  if (!lock_order_checked()) GTEST_SKIP() << "lock order is checked in debug builds";
  Locks l;
  auto a = l.runtime_ensure.lock();
  auto b = l.vpn.lock();
  auto c = l.account.lock();
  auto d = l.settings.lock();
  SUCCEED();
}

TEST(OperationLockDeathTest, AnAcquisitionOutOfOrderAborts) {
  if (!lock_order_checked()) GTEST_SKIP() << "lock order is checked in debug builds";
  // Runs the dying code in a freshly started copy of the test program, since a plain fork is risky
  // once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Pair {
    OperationLock Locks::*held;
    OperationLock Locks::*taken;
  };
  // Each pair goes against the order. The last one takes the same lock again, so equal rank is
  // refused as well as lower.
  for (auto [held, taken] : std::vector<Pair>{{&Locks::vpn, &Locks::runtime_ensure},
                                              {&Locks::account, &Locks::vpn},
                                              {&Locks::settings, &Locks::account},
                                              {&Locks::settings, &Locks::runtime_ensure},
                                              {&Locks::account, &Locks::account}}) {
    EXPECT_DEATH(
        {
          Locks l;
          auto first = (l.*held).lock();
          auto second = (l.*taken).lock();
        },
        "lock order violation: taking .* while holding ");
  }
}

TEST(OperationLock, AReleasedLockNoLongerCountsAsHeld) {
  if (!lock_order_checked()) GTEST_SKIP() << "lock order is checked in debug builds";
  Locks l;
  { auto s = l.settings.lock(); }
  auto v = l.vpn.lock();  // would abort if settings_lock were still counted
  SUCCEED();
}

TEST(OperationLock, WaitersAreServedFirstComeFirstServed) {
  OperationLock lock(LockRank::Vpn, "vpn_lock");
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> threads;
  {
    // Held while the eight threads queue up; the block must end before the joins, or no thread
    // would ever get the lock.
    auto held = lock.lock();
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto g = lock.lock();
        std::lock_guard lg(order_mutex);
        order.push_back(i);
      });
      // The next thread starts only once this one is queued, so arrival order is i.
      while (lock.waiting() != static_cast<std::uint64_t>(i + 1)) std::this_thread::yield();
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Guarded, AHolderThatThrowsPoisonsItForGood) {
  Guarded<std::string> g("before");
  EXPECT_THROW((void)g.with([](std::string& s) {
    s = "half";
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  // The half-written value is not handed out, and set() does not clear the poisoned state.
  EXPECT_FALSE(g.get());
  EXPECT_FALSE(g.set("after"));
}

TEST(Guarded, ReadsAndReplaces) {
  Guarded<int> g(1);
  ASSERT_TRUE(g.set(2));
  EXPECT_EQ(*g.get(), 2);
  EXPECT_EQ(*g.with([](int& v) { return v * 10; }), 20);
}

TEST(Notifier, KeepsOnePendingNotice) {
  testing::ManualClock clock;
  Notifier n;
  n.notify();
  n.notify();
  EXPECT_TRUE(n.wait_for(clock, std::chrono::seconds(1)));  // the kept notice
  std::thread advancer([&] {
    // If the clock moved before the main thread waits, the six hours would be spent too early and
    // that wait would not end.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(std::chrono::hours(6));
  });
  EXPECT_FALSE(n.wait_for(clock, std::chrono::hours(6)));  // two notices counted once
  advancer.join();
}

TEST(Notifier, ANoticeWakesAWaiter) {
  testing::ManualClock clock;
  Notifier n;
  std::thread notifier([&] {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    n.notify();
  });
  EXPECT_TRUE(n.wait_for(clock, std::chrono::hours(24)));
  notifier.join();
}

TEST(Clock, SleepsLastAsLongAsTheClockSays) {
  testing::ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(std::chrono::seconds(32));
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(31));
  // Real time, to give a sleeper that wakes after 31 of its 32 seconds the chance to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::seconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(TaskGroup, AnEscapingExceptionEndsOnlyItsTask) {
  TaskGroup group;
  std::atomic<int> ran{0};
  // In a bare std::thread this would end the whole process through std::terminate.
  group.spawn("thrower", [] { throw std::runtime_error("task failure"); });
  for (int i = 0; i < 20; ++i) group.spawn("worker", [&] { ++ran; });
  // The workers count in ran by reference, so its value is final only after the join.
  group.join_all();
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace vesk::tasks
