// The GTK shell's logger, one for all of its files.
#pragma once

#include <memory>

#include "log.hpp"

namespace vesk::shell::gtk {

inline std::shared_ptr<spdlog::logger> logger() {
  static auto instance = log::get("vesk::shell::gtk");
  return instance;
}

}  // namespace vesk::shell::gtk
