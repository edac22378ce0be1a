// Non-cryptographic random numbers for names that only need to be unlikely
// to collide (temporary files). Secrets use the OS entropy call instead.
#pragma once

#include <cstdint>

namespace vesk::util {

// From a per-thread generator seeded by the operating system.
std::uint64_t random_u64();

}  // namespace vesk::util
