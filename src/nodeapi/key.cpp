/*
 * Trims the account key before checking it, so surrounding white space never counts toward the
 * length limit, and returns a copy.
 */
#include "nodeapi/key.hpp"

#include "util/text.hpp"

namespace vesk::nodeapi {

Result<std::string> validate_key(std::string_view key) {
  auto trimmed = util::trim(key);
  if (trimmed.empty() || trimmed.size() > MAX_KEY_BYTES || util::has_control_character(trimmed)) {
    return app_error("KEY_INVALID", "The account key is empty or invalid");
  }
  return std::string(trimmed);
}

}  // namespace vesk::nodeapi
