// Reading the process's environment, behind a lookup that tests replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vesk::util {

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The variable as this process has it (getenv), none when unset.
std::optional<std::string> process_env(const char* name);

}  // namespace vesk::util
