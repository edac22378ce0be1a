// The main thread of the GTK shell: which thread it is, work queued for it
// on GLib's default main context, and the waits that involve it, as
// Shell::post, run_on_main and wait_serving_main (src/shell/shell.hpp)
// describe them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk::shell::gtk {

class MainThread {
 public:
  // The constructing thread is the main thread until `adopt` names another.
  MainThread();

  // The calling thread becomes the main thread; the run loop's thread calls it.
  void adopt();
  bool is_current() const;

  // Queues `fn` on the main context, also from the main thread, so that it
  // never runs inside its caller.
  static void post(std::function<void()> fn);

  // Runs `fn` on the main thread and waits for it; inline when called there.
  // Once `end_loop` was called, returns without running `fn`.
  void run_on_main(std::function<void()> fn);
  // The run loop has ended: waiting calls of run_on_main return.
  void end_loop();

  // On the main thread: turns the main loop until `done()` is true, so that
  // work posted meanwhile runs.
  void serve_until(const std::function<bool()>& done);

 private:
  struct Waits {
    std::mutex mutex;
    std::condition_variable cv;
    bool loop_ended = false;
  };
  std::atomic<std::thread::id> id_;
  std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
};

}  // namespace vesk::shell::gtk
