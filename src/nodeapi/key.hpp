// The account-key rule: every key is trimmed and checked before it is sent,
// stored or taken into use.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk::nodeapi {

inline constexpr std::size_t MAX_KEY_BYTES = 512;

// The key trimmed of Unicode white space, when it is 1 to 512 bytes of
// UTF-8 without control characters; KEY_INVALID otherwise.
Result<std::string> validate_key(std::string_view key);

}  // namespace vesk::nodeapi
