#include "tray/tray.hpp"

#include "app.hpp"

namespace vesk::tray {

namespace {
AppError not_initialized() { return app_error("TRAY_NOT_INITIALIZED", "Tray icon is not initialized"); }
}  // namespace

Result<void> NoTray::refresh(App&) { return not_initialized(); }
Result<void> NoTray::initialize(App&) { return not_initialized(); }

Result<void> refresh_tray(App& app) { return app.tray().refresh(app); }
Result<void> initialize_tray(App& app) { return app.tray().initialize(app); }
void ensure_mac_traffic_title_polling(App& app) { app.tray().ensure_traffic_title_polling(app); }

}  // namespace vesk::tray

namespace vesk::tray::actions {

void stop_runtime_before_exit(App& app) { app.tray().stop_runtime_before_exit(app); }
void handle_menu_event(App& app, std::string_view id) { app.tray().handle_menu_event(app, id); }

}  // namespace vesk::tray::actions
