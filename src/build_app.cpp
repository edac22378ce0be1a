/*
 * Assembles the application context on a worker thread and hands it to the waiting caller. The
 * caller's stack holds a Job, the worker fills in its result, and the join comes before the result
 * is read. The context points to the asset table and does not own it, so the table must outlive
 * it.
 */
#include "build_app.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "permissions.hpp"

namespace vesk::build_app {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct Job {
  const assets::AssetTable* table;
  std::optional<AppContext> result;
};

void* build(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception leaving a thread's start function would end the process, so it becomes an empty
  // result.
  try {
    job->result = inner(*job->table);
  } catch (const std::exception&) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

AppContext inner(const assets::AssetTable& table) {
  return AppContext{&app_config::built_in(), &app_config::product_info(), &app_config::default_window_icon(),
                    permissions::allowed_commands(), &table};
}

Expected<AppContext, std::string> build_on_own_thread(const assets::AssetTable& table) {
  Job job{&table, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno.
  int err = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return std::string("unable to create thread with 8MiB stack: ") + std::strerror(err);
  // job lives on this stack, so the function must not return before the thread has ended.
  pthread_join(thread, nullptr);
  if (!job.result) return std::string("the application context failed during creation");
  return *job.result;
}

}  // namespace vesk::build_app
