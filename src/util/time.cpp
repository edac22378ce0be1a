#include "util/time.hpp"

#include <thread>

namespace vesk {

std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms_u64() { return ms_since_epoch(std::chrono::system_clock::now()); }

void sleep_ms(std::uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::seconds(ms / 1000) + std::chrono::milliseconds(ms % 1000));
}

}  // namespace vesk
