// Tasks: each task is a thread of its own, so a task may block freely on
// child processes, HTTP calls and locks without starving others. A TaskGroup
// keeps track of the tasks it started and joins them when it goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::tasks {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();  // joins every task still running
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a new thread named `name` (cut to 15 bytes). An exception
  // that escapes `fn` is logged and ends only that task.
  void spawn(std::string name, std::function<void()> fn);

  // Waits for every task started so far, and for any they start meanwhile.
  void join_all();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // shared with the thread, which outlives nothing else
  };
  void reap_locked();

  std::mutex mutex_;
  std::list<Entry> entries_;
};

}  // namespace vesk::tasks
