// Wall-clock milliseconds since the Unix epoch. The task sleep is
// `sleep_ms` in tasks/clock.hpp.
#pragma once

#include <chrono>
#include <cstdint>

namespace vesk {

// Milliseconds since the Unix epoch of a wall-clock reading; 0 before it.
std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t);

// The current wall-clock time in milliseconds since the Unix epoch; it
// follows changes of the system clock.
std::uint64_t now_ms_u64();

}  // namespace vesk
