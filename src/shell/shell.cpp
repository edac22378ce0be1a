#include "shell/shell.hpp"

#include <chrono>
#include <thread>

namespace vesk::shell {

void Shell::wait_serving_main(const std::function<bool()>& done) {
  // Backends with a main loop override this to turn it while they wait.
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace vesk::shell
