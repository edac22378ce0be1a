/*
 * Turns system clock readings into unsigned milliseconds; negative readings become 0 first, since
 * the cast would wrap them to huge values.
 */
#include "util/time.hpp"

namespace vesk {

std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms_u64() { return ms_since_epoch(std::chrono::system_clock::now()); }

}  // namespace vesk
