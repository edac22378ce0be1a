/*
 * Each thread seeds its own generator on its first call, so calls share no state and need no lock.
 */
#include "util/random.hpp"

#include <random>

namespace vesk::util {

std::uint64_t random_u64() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator();
}

}  // namespace vesk::util
