#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <exception>
#include <utility>

#include "shell/gtk/shell_log.hpp"

namespace vesk::shell::gtk {
namespace {

// How often a wait on the main thread asks its condition again when nothing
// else wakes the loop: work posted to the main thread wakes it at once (a
// task that makes the condition true posts to end the wait), but a
// condition that the clock makes true, a deadline, wakes nothing.
constexpr guint kRecheckMs = 100;

}  // namespace

MainThread::MainThread() : id_(std::this_thread::get_id()) {}

void MainThread::adopt() { id_.store(std::this_thread::get_id()); }

bool MainThread::is_current() const { return std::this_thread::get_id() == id_.load(); }

void MainThread::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          logger()->error("work on the main thread failed: {}", error.what());
        } catch (...) {
          logger()->error("work on the main thread failed");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // Attached from another thread, it wakes the main context from its poll.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void MainThread::run_on_main(std::function<void()> fn) {
  if (is_current()) {
    fn();
    return;
  }
  struct Wait {
    bool running = false;
    bool done = false;
    bool abandoned = false;  // the caller has returned; `fn` must not run
    std::exception_ptr failure;
  };
  auto waits = waits_;
  auto wait = std::make_shared<Wait>();
  post([waits, wait, fn = std::move(fn)] {
    {
      std::lock_guard lock(waits->mutex);
      if (wait->abandoned) return;
      wait->running = true;
    }
    try {
      fn();
    } catch (...) {
      wait->failure = std::current_exception();
    }
    std::lock_guard lock(waits->mutex);
    wait->done = true;
    waits->cv.notify_all();
  });
  std::unique_lock lock(waits->mutex);
  // Work that reaches the main thread after its run loop has ended is not
  // done, so that it cannot hold up the exit.
  waits->cv.wait(lock, [&] { return wait->done || (waits->loop_ended && !wait->running); });
  if (!wait->done) {
    wait->abandoned = true;
    return;
  }
  if (wait->failure) std::rethrow_exception(wait->failure);
}

void MainThread::end_loop() {
  {
    std::lock_guard lock(waits_->mutex);
    waits_->loop_ended = true;
  }
  waits_->cv.notify_all();
}

void MainThread::serve_until(const std::function<bool()>& done) {
  if (done()) return;
  // The loop sleeps in its poll until a source is due: work posted to the
  // main thread, the window's events, or this timer, after which `done` is
  // asked again.
  struct Recheck {
    GSource* source = g_timeout_source_new(kRecheckMs);
    Recheck() {
      g_source_set_callback(
          source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
      g_source_attach(source, nullptr);
    }
    Recheck(const Recheck&) = delete;
    Recheck& operator=(const Recheck&) = delete;
    ~Recheck() {
      g_source_destroy(source);
      g_source_unref(source);
    }
  } recheck;
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace vesk::shell::gtk
