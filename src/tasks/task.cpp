/*
 * Runs named tasks on their own threads and joins them all before the group goes away. Stopping is
 * cooperative: request_stop sets a flag that tasks see through stop_requested or an interrupted
 * sleep.
 */
#include "tasks/task.hpp"

#include <pthread.h>

#include <exception>

#include "log.hpp"

namespace vesk::tasks {

TaskGroup::~TaskGroup() {
  // The stop comes first, so tasks in sleep() wake now and do not hold up the join for their full
  // time.
  request_stop();
  join_all();
}

void TaskGroup::request_stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
}

bool TaskGroup::stop_requested() {
  std::lock_guard lock(stop_mutex_);
  return stop_;
}

// True when the whole time passed, false when a stop cut it short or had already been requested.
bool TaskGroup::sleep(Clock& clock, std::uint64_t ms) {
  auto ceiling = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24 * 365 * 100));
  auto length = std::chrono::milliseconds(ms) < ceiling ? Clock::duration(std::chrono::milliseconds(ms)) : ceiling;
  std::unique_lock lock(stop_mutex_);
  return !clock.wait_until(lock, stop_cv_, clock.now() + length, [this] { return stop_; });
}

void TaskGroup::spawn(std::string name, std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // An exception leaving a thread's function would end the process, so both handlers log it
  // instead. Linux limits thread names to 15 bytes plus the terminator.
  std::thread thread([done, name = std::move(name), fn = std::move(fn)] {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    try {
      fn();
    } catch (const std::exception& e) {
      log::get("vesk::tasks")->error("[tasks] Task {} stopped: {}", name, e.what());
    } catch (...) {
      log::get("vesk::tasks")->error("[tasks] Task {} stopped", name);
    }
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  // Joins finished threads so entries do not pile up. A task that spawns another cannot join
  // itself here, as its own flag is still false.
  reap_locked();
  entries_.push_back(Entry{std::move(thread), std::move(done)});
}

void TaskGroup::reap_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::join_all() {
  for (;;) {
    std::thread next;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) return;
      next = std::move(entries_.front().thread);
      entries_.pop_front();
    }
    // Joined without the lock: the task may itself spawn more tasks.
    next.join();
  }
}

}  // namespace vesk::tasks
