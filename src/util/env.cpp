/*
 * Copies getenv's text, so the result outlives later changes to the environment.
 */
#include "util/env.hpp"

#include <cstdlib>

namespace vesk::util {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vesk::util
