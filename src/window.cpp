/*
 * Brings the main window forward, or creates it again, and keeps its size suited to the screen. A
 * reveal that finds no window claims main_window_creating and leaves creation to a spawned task,
 * which releases the flag at its end. Window queries and changes go through run_on_main, whose
 * closures write to the caller's locals, so the code relies on each call being finished when it
 * returns.
 */
#include "window.hpp"

#include <algorithm>
#include <cmath>

#include "app.hpp"
#include "log.hpp"
#include "tasks/clock.hpp"

namespace vesk::window {

// The minimum wins over a small screen: 1920 by 1080 at scale 2 is 960 by 540 logical, less the
// margin 936 by 516, giving 400 by 560. The 0.01 floor keeps a zero scale from dividing by zero.
Size fit_target(double screen_width, double screen_height, double scale_factor) {
  double s = std::max(scale_factor, 0.01);
  return Size{std::min(PREFERRED_WIDTH, std::max(MIN_WIDTH, screen_width / s - SCREEN_MARGIN)),
              std::min(PREFERRED_HEIGHT, std::max(MIN_HEIGHT, screen_height / s - SCREEN_MARGIN))};
}

void set_mac_dock_visibility(App& app, bool visible) {
  app.shell().run_on_main([&] { (void)app.shell().set_dock_visible(visible); });
}

void reveal_main_window(App& app) {
  auto& shell = app.shell();
  bool exists = false;
  shell.run_on_main([&] {
    exists = shell.has_window(MAIN_WINDOW);
    if (!exists) return;
    auto minimized = shell.is_minimized(MAIN_WINDOW);
    if (minimized && *minimized) (void)shell.unminimize(MAIN_WINDOW);
    (void)shell.show(MAIN_WINDOW);
    (void)shell.focus(MAIN_WINDOW);
    (void)shell.set_dock_visible(true);
  });
  if (exists) return;
  // Testing and setting in one atomic step lets only one of several concurrent reveals start the
  // task.
  if (app.state().main_window_creating.exchange(true)) return;  // a re-creation is under way
  spawn_create_main_window(app);
}

Result<void> create_main_window(App& app) {
  auto& shell = app.shell();
  Result<void> result;
  shell.run_on_main([&] {
    // An existing window leaves `result` untouched and is not fitted again.
    if (shell.has_window(MAIN_WINDOW)) return;
    if (app_config::find_window(app.windows(), MAIN_WINDOW) == nullptr) {
      result = app_error("MAIN_WINDOW_CONFIG_NOT_FOUND", "Failed to find main window configuration",
                         nlohmann::json{{"label", std::string(MAIN_WINDOW)}});
      return;
    }
    auto created = shell.create_window(MAIN_WINDOW);
    if (!created) {
      result = app_error("MAIN_WINDOW_CREATE_FAILED", "Failed to create main window",
                         nlohmann::json{{"reason", created.error()}});
      return;
    }
    fit_window_to_screen(app, MAIN_WINDOW);
  });
  return result;
}

void spawn_create_main_window(App& app) {
  app.tasks().spawn("window-create", [&app] {
    auto created = create_main_window(app);
    if (!created) {
      log::get("vesk_lib::window")
          ->warn("[window] Failed to recreate main window: {}", state::debug_string(created.error()));
    } else {
      set_mac_dock_visibility(app, true);
    }
    // Cleared after a failure too, so that a later reveal can try again.
    app.state().main_window_creating = false;
  });
}

void fit_window_to_screen(App& app, std::string_view label) {
  auto& shell = app.shell();
  shell.run_on_main([&] {
    auto monitor = shell.current_monitor(label);
    if (!monitor) return;
    auto inner = shell.inner_size(label);
    if (!inner) return;
    double s = std::max(monitor->scale_factor, 0.01);
    auto target = fit_target(monitor->width, monitor->height, monitor->scale_factor);
    double width = inner->width / s;
    double height = inner->height / s;
    // Differences under one logical pixel come from rounding at fractional scales: 599 physical at
    // 1.5 is 399.33, close enough to 400. Returning here also skips the centring.
    if (std::abs(width - target.width) < 1 && std::abs(height - target.height) < 1) return;
    (void)shell.set_logical_size(label, target.width, target.height);
    (void)shell.center(label);
  });
}

void schedule_fit_window_to_screen(App& app) {
  // Three quick requests take, say, 1, 2 and 3; after the sleep only the task holding 3 still
  // matches and fits.
  std::uint64_t generation = ++app.state().fit_window_generation;
  app.tasks().spawn("window-fit", [&app, generation] {
    sleep_ms(app.clock(), FIT_DEBOUNCE_MS);
    if (app.state().fit_window_generation.load() != generation) return;
    // Every window query runs on the main thread; a missing window fails
    // the monitor query there and the fit ends.
    fit_window_to_screen(app, MAIN_WINDOW);
  });
}

}  // namespace vesk::window
