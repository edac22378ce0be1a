#include "lib.hpp"

#include "log.hpp"

namespace vesk {

int run() {
  log::init_from_env();
  log::get("vesk::window")->info("[window] No window yet: this build has no desktop shell; exiting");
  return 0;
}

}  // namespace vesk
