// What the rest of the application asks of the tray: refresh it after every
// change it shows, create it at start-up, keep the menu-bar traffic title
// polling in step with the connection, stop the core before exit, and handle
// menu events. Callers use the free functions; the tray implementation
// behind them is the application's `tray::Tray`.
#pragma once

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

// A tray that has no icon yet: refreshing and creating it report
// TRAY_NOT_INITIALIZED and the rest does nothing.
class NoTray final : public Tray {
 public:
  Result<void> refresh(App& app) override;
  Result<void> initialize(App& app) override;
  void ensure_traffic_title_polling(App&) override {}
  void stop_runtime_before_exit(App&) override {}
  void handle_menu_event(App&, std::string_view) override {}
};

// Rebuilds the tray from the current state. Callers ignore the result.
Result<void> refresh_tray(App& app);
Result<void> initialize_tray(App& app);
void ensure_mac_traffic_title_polling(App& app);

}  // namespace vesk::tray

namespace vesk::tray::actions {

void stop_runtime_before_exit(App& app);
void handle_menu_event(App& app, std::string_view id);

}  // namespace vesk::tray::actions
