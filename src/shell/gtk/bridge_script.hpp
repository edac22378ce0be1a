// The page-side bridge (bridge.js), compiled into the binary.
#pragma once

#include <string_view>

namespace vesk::shell::gtk {

// The source of bridge.js, injected at document start of vesk://app.
std::string_view bridge_script();

}  // namespace vesk::shell::gtk
