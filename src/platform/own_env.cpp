/*
 * Sets environment variables for this process alone and filters them out of the environment given
 * to children. A thread count taken at load is compared with the current one before each setenv,
 * and names that were set go into one shared list for environment_without.
 */
#include "platform/own_env.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vesk::platform {

namespace {

std::vector<std::string>& kept() {
  static std::vector<std::string> names;
  return names;
}

// Zero means the count could not be read; the caller then refuses to set anything.
std::size_t thread_count() {
  std::error_code error;
  std::size_t threads = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++threads;
  }
  return error ? 0 : threads;
}

// The threads running when the program's own initialisers run: those its
// libraries started as they were loaded, whose initialisers run first.
std::size_t threads_at_load = 0;
__attribute__((constructor)) void count_threads_at_load() { threads_at_load = thread_count(); }

}  // namespace

bool no_thread_started_since_load() {
  const std::size_t now = thread_count();
  return now != 0 && now == threads_at_load;
}

bool set_for_this_process_only(const char* name, const char* value) {
  if (std::getenv(name) != nullptr || !no_thread_started_since_load()) return false;
  if (::setenv(name, value, 0) != 0) return false;
  // Recorded only after setenv succeeded, so a value from the user is never withheld from
  // children.
  kept().emplace_back(name);
  return true;
}

const std::vector<std::string>& kept_from_children() { return kept(); }

// The result borrows the strings of `env`, which must outlive it. Names are compared whole:
// dropping "PATH" keeps "PATHS=x".
std::vector<char*> environment_without(char* const* env, const std::vector<std::string>& names) {
  std::vector<char*> out;
  for (char* const* entry = env; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const auto& kept_name : names) dropped = dropped || name == kept_name;
    if (!dropped) out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace vesk::platform
