// Tasks: each task is a thread of its own, so a task may block freely on
// child processes, HTTP calls and locks without starving others. A TaskGroup
// keeps track of the tasks it started and joins them when it goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tasks/clock.hpp"

namespace vesk::tasks {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();  // asks every task to stop, then joins them
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a new thread named `name` (cut to 15 bytes). An exception
  // that escapes `fn` is logged and ends only that task.
  void spawn(std::string name, std::function<void()> fn);

  // Waits for every task started so far, and for any they start meanwhile.
  void join_all();

  // Tells the group's long-running tasks (watchdog, scheduler) to end: their
  // pauses through sleep() return at once from now on.
  void request_stop();
  bool stop_requested();
  // Sleeps `ms` on `clock`; false when a stop was requested before or during
  // the pause.
  bool sleep(Clock& clock, std::uint64_t ms);

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // shared with the thread, which outlives nothing else
  };
  void reap_locked();

  std::mutex mutex_;
  std::list<Entry> entries_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

}  // namespace vesk::tasks
