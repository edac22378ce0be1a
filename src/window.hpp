// The main window "main": bringing it back, creating it again when it was
// closed for good, fitting it to its screen, and the Dock icon.
#pragma once

#include <string_view>

#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::window {

inline constexpr std::string_view MAIN_WINDOW = "main";

// Size rule in logical pixels.
inline constexpr double PREFERRED_WIDTH = 400;
inline constexpr double PREFERRED_HEIGHT = 770;
inline constexpr double MIN_WIDTH = 360;
inline constexpr double MIN_HEIGHT = 560;
inline constexpr double SCREEN_MARGIN = 24;
inline constexpr std::uint64_t FIT_DEBOUNCE_MS = 350;

// Shows "main" (unminimised, focused, with the Dock icon), or starts its
// re-creation when it does not exist.
void reveal_main_window(App& app);
// The existing "main", or a new one from its configuration, fitted.
Result<void> create_main_window(App& app);
// Starts the re-creation task; a failure is logged.
void spawn_create_main_window(App& app);
// Resizes and centres `label` when the size rule asks for it; failures are dropped.
void fit_window_to_screen(App& app, std::string_view label);
// Fits "main" 350 ms from now, unless a newer request comes first.
void schedule_fit_window_to_screen(App& app);
void set_mac_dock_visibility(App& app, bool visible);

// The target logical size for a screen of the given physical size and scale.
struct Size {
  double width;
  double height;
};
Size fit_target(double screen_width, double screen_height, double scale_factor);

}  // namespace vesk::window
