// Environment variables the application sets for itself alone. They are set
// before the program starts a thread of its own, and the programs it starts
// get the environment without them.
#pragma once

#include <string>
#include <vector>

namespace vesk::platform {

// Whether the threads running are only those the program's libraries started
// as they were loaded (WebKit's allocator starts its scavenger's), none
// started since.
bool no_thread_started_since_load();

// Sets `name` to `value` for this process and keeps it from the programs it
// starts. setenv beside another thread's getenv is undefined, so only while
// no thread has started since the program was loaded (the libraries' own,
// above, read no environment), and only when `name` is not set already: a
// value given by the user stays and is passed on. True when it was set.
bool set_for_this_process_only(const char* name, const char* value);

// The names set by set_for_this_process_only.
const std::vector<std::string>& kept_from_children();

// The entries of `env` (NAME=value strings ending with a null pointer),
// ending with one, without those whose name is in `names`.
std::vector<char*> environment_without(char* const* env, const std::vector<std::string>& names);

}  // namespace vesk::platform
