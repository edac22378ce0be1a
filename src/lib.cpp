/*
 * Wires the application into the desktop shell. `setup_app` runs first and prepares state, tray,
 * background tasks and window; afterwards the shell's events come in through the handlers, which
 * pass them on to the window and tray modules. What the handlers share lives in `App`: the
 * `quitting` flag lets a close go through during exit, and a second flag limits a warning to one
 * line.
 */
#include "lib.hpp"

#include "app.hpp"
#include "commands/events.hpp"
#include "commands/scheduler.hpp"
#include "commands/vpn.hpp"
#include "log.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "tray/actions.hpp"
#include "tray/tray.hpp"
#include "window.hpp"

namespace vesk {

// A failed restore or tray is logged and start-up goes on, so later steps can't assume that either
// succeeded.
void setup_app(App& app) {
  store::remove_leftover_temporaries(app.env());
  if (auto restored = commands::hydrate_persisted_state(app); !restored) {
    log::get("vesk::lib")->warn("[data] Failed to restore persisted state: {}", state::debug_string(restored.error()));
  }
  if (auto tray = tray::initialize_tray(app); !tray) {
    log::get("vesk::lib")->warn("[tray] Failed to initialize tray: {}", state::debug_string(tray.error()));
  }
  commands::account::spawn_data_refresh_scheduler(app);
  commands::vpn::spawn_tun_recovery_watchdog(app);
  window::set_mac_dock_visibility(app, true);
  if (app.shell().has_window(window::MAIN_WINDOW)) window::fit_window_to_screen(app, window::MAIN_WINDOW);
}

void handle_run_event(App& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::ExitRequested:
      // The same clean-up as the tray's Quit; it runs once, whichever comes first.
      tray::actions::prepare_for_exit(app);
      return;
    case shell::RunEvent::Reopen: window::reveal_main_window(app); return;
    case shell::RunEvent::Ready: return;
  }
}

bool handle_window_event(App& app, std::string_view label, shell::WindowEvent event) {
  bool is_main = label == window::MAIN_WINDOW;
  switch (event) {
    case shell::WindowEvent::Moved:
    case shell::WindowEvent::ScaleFactorChanged:
      if (is_main) window::schedule_fit_window_to_screen(app);
      return false;
    case shell::WindowEvent::CloseRequested: {
      // While the application quits, the close of "main" must go through; holding it back here
      // would keep the window open.
      if (!is_main || app.state().quitting.load()) return false;
      // Settings that fail to load count as close-to-tray: the close proceeds only when they load
      // and the option is off.
      auto s = settings::load(app.env());
      if (s && !s->close_to_tray) return false;
      // Hidden, the window comes back only through the tray icon; where the
      // desktop shows none, it is minimised instead.
      if (auto unseen = app.shell().tray_unseen(tray::TRAY_ID)) {
        // `exchange` returns the old value, so just the first such close logs the warning.
        if (!app.close_minimizes_logged().exchange(true)) {
          log::get("vesk::lib")
              ->warn("[window] No tray icon is shown ({}); closing the window minimizes it instead of hiding it",
                     *unseen);
        }
        (void)app.shell().minimize(label);
        return true;
      }
      (void)app.shell().hide(label);
      (void)app.shell().set_dock_visible(false);
      return true;
    }
    case shell::WindowEvent::Destroyed: (void)app.shell().set_dock_visible(false); return false;
  }
  return false;
}

void handle_second_instance(App& app) { window::reveal_main_window(app); }

}  // namespace vesk
