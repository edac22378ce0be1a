// What the rest of the application asks of the tray: refresh it after every
// change it shows, create it at start-up, keep the menu-bar traffic title
// polling in step with the connection, stop the core before exit, and handle
// menu events. Callers use the free functions; the tray behind them is the
// application's `tray::Tray` (ShellTray in the application, a recording
// fake in tests of other modules).
#pragma once

#include <optional>
#include <string_view>

#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::tray {

// The identifier of the one tray icon.
inline constexpr std::string_view TRAY_ID = "vesk-main-tray";

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<void> refresh(App& app) = 0;
  virtual Result<void> initialize(App& app) = 0;
  virtual void ensure_traffic_title_polling(App& app) = 0;
  virtual void stop_runtime_before_exit(App& app) = 0;
  virtual void handle_menu_event(App& app, std::string_view id) = 0;
};

// The tray icon "vesk-main-tray" through the desktop shell.
class ShellTray final : public Tray {
 public:
  Result<void> refresh(App& app) override;
  Result<void> initialize(App& app) override;
  void ensure_traffic_title_polling(App& app) override;
  void stop_runtime_before_exit(App& app) override;
  void handle_menu_event(App& app, std::string_view id) override;
};

// Rebuilds the tray from the current state. Callers ignore the result. On
// the main thread it never waits for another refresh: while a task holds
// tray_refresh_lock (and may be waiting for the main thread), the refresh
// is handed to a task of its own and runs once the holder is done.
Result<void> refresh_tray(App& app);
Result<void> initialize_tray(App& app);
void ensure_mac_traffic_title_polling(App& app);

// The refresh of ShellTray when tray_refresh_lock is free right now; none,
// having done nothing, while another thread holds it.
std::optional<Result<void>> try_refresh_tray(App& app);

}  // namespace vesk::tray

namespace vesk::tray::actions {

// Blocks the main thread, serving its work, until the core's stop has ended;
// logs a failed stop; then retires the traffic title.
void stop_runtime_before_exit(App& app);
void handle_menu_event(App& app, std::string_view id);

}  // namespace vesk::tray::actions
