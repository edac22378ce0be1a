/*
 * Builds the tray icon, tooltip and context menu from a snapshot of the application state and
 * installs them through the shell on the main thread. Refreshing and first creation follow the
 * same path: capture, build, install, apply the macOS symbols, store the menu in the state, then
 * bring the traffic title polling in step. Refreshes take turns through tray_refresh_lock, and a
 * main-thread caller that finds it held hands the work to a task. The free functions at the end
 * forward to the application's Tray object.
 */
#include "tray/tray.hpp"

#include "app.hpp"
#include "log.hpp"
#include "tray/icon.hpp"
#include "tray/macos_symbols.hpp"
#include "tray/menu.hpp"
#include "tray/traffic_title.hpp"

namespace vesk::tray {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vesk::tray"); }

AppError not_initialized() { return app_error("TRAY_NOT_INITIALIZED", "Tray icon is not initialized"); }

AppError reason_error(std::string_view code, std::string_view message, std::string_view reason) {
  return app_error(code, message, nlohmann::json{{"reason", reason}});
}

AppError refresh_lock_error() {
  return app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access tray refresh state",
                   nlohmann::json{{"stage", "trayRefresh"}});
}

// Steps 2 to 11 of a refresh, with tray_refresh_lock held.
Result<void> refresh_locked(App& app) {
  auto& state = app.state();
  auto& shell = app.shell();
  // Menu, icon, tooltip and polling all use this one snapshot, so they agree with each other even
  // if the state changes meanwhile.
  const TraySnapshot snapshot = capture_tray_snapshot(app);
  // Menu and icon are prepared before the shell is touched, so a failure here leaves the installed
  // tray as it was.
  VESK_TRY(shell::Menu menu, build_tray_menu(app, snapshot));
  VESK_TRY(state::TrayIconImage icon, tray_icon_image(app, state, snapshot.mode, snapshot.active));
  const std::string tooltip = tray_tooltip(snapshot);

  // A return inside the lambda leaves only the lambda; the outcome reaches this function through
  // the captured variable.
  Result<void> installed;
  shell.run_on_main([&] {
    if (!shell.has_tray(TRAY_ID)) {
      installed = not_initialized();
      return;
    }
    if (auto set = shell.set_tray_icon(TRAY_ID, icon.path); !set) {
      installed = reason_error("TRAY_UPDATE_FAILED", "Failed to update tray icon", set.error());
      return;
    }
    (void)shell.set_tray_tooltip(TRAY_ID, tooltip);
    // The steps are not rolled back: if the menu is refused, the new icon stays in place, and the
    // stored menu and the polling are left alone.
    if (auto set = shell.set_tray_menu(TRAY_ID, menu); !set) {
      installed = reason_error("TRAY_UPDATE_FAILED", "Failed to update tray menu", set.error());
    }
  });
  VESK_TRY_VOID(std::move(installed));

  // The symbols are an extra on a menu that already works, so their failure is logged and the
  // refresh still succeeds.
  if (auto symbols = macos_symbols::apply_macos_tray_menu_symbols(app, snapshot); !symbols) {
    logger()->warn("[tray] Failed to apply macOS menu symbols: {}", state::debug_string(symbols.error()));
  }
  (void)state.tray_menu.set(std::move(menu));
  sync_mac_traffic_title_polling(app, state, snapshot.status);
  return {};
}

Result<void> refresh_waiting(App& app) {
  // Two results are nested here: the outer one tells whether the lock could be used, the inner one
  // how the refresh went.
  auto outcome = app.state().tray_refresh_lock.with([&](std::monostate&) { return refresh_locked(app); });
  if (!outcome) return refresh_lock_error();
  return std::move(outcome).value();
}

}  // namespace

std::optional<Result<void>> try_refresh_tray(App& app) {
  // One layer more than the waiting form: an empty optional means the lock is held elsewhere, then
  // comes the lock's own failure, then the refresh's result.
  auto outcome = app.state().tray_refresh_lock.try_with([&](std::monostate&) { return refresh_locked(app); });
  if (!outcome) return std::nullopt;
  if (!*outcome) return Result<void>(refresh_lock_error());
  return std::move(*outcome).value();
}

Result<void> ShellTray::refresh(App& app) {
  // Off the main thread waiting is acceptable, because the main thread stays free to serve the
  // lock holder's run_on_main call.
  if (!app.shell().on_main_thread()) return refresh_waiting(app);
  if (auto done = try_refresh_tray(app)) return std::move(*done);
  // The holder may be waiting for this thread; the task's refresh takes the
  // lock after it and so shows this request's state or newer.
  app.tasks().spawn("tray-refresh", [&app] { (void)refresh_waiting(app); });
  // Success here means only that the refresh was handed over; the task drops its own result.
  return {};
}

Result<void> ShellTray::initialize(App& app) {
  auto& state = app.state();
  auto& shell = app.shell();
  bool exists = false;
  shell.run_on_main([&] { exists = shell.has_tray(TRAY_ID); });
  // An existing icon is refreshed, so a repeated call does not create a second one under the same
  // identifier.
  if (exists) return refresh(app);

  const TraySnapshot snapshot = capture_tray_snapshot(app);
  VESK_TRY(shell::Menu menu, build_tray_menu(app, snapshot));
  VESK_TRY(state::TrayIconImage icon, tray_icon_image(app, state, snapshot.mode, snapshot.active));

  Result<void> created;
  shell.run_on_main([&] {
    if (auto made = shell.create_tray(TRAY_ID, shell::TrayIconSpec{icon.path, tray_tooltip(snapshot), menu}); !made) {
      created = reason_error("TRAY_INITIALIZE_FAILED", "Failed to initialize tray icon", made.error());
      return;
    }
    // Creation may report success without an icon being registered, so its presence is checked
    // before the menu is stored and polling starts.
    if (!shell.has_tray(TRAY_ID)) created = not_initialized();
  });
  VESK_TRY_VOID(std::move(created));

  if (auto symbols = macos_symbols::apply_macos_tray_menu_symbols(app, snapshot); !symbols) {
    logger()->warn("[tray] Failed to apply macOS menu symbols during initialization: {}",
                   state::debug_string(symbols.error()));
  }
  (void)state.tray_menu.set(std::move(menu));
  sync_mac_traffic_title_polling(app, state, snapshot.status);
  return {};
}

void ShellTray::ensure_traffic_title_polling(App& app) {
  const TraySnapshot snapshot = capture_tray_snapshot(app);
  sync_mac_traffic_title_polling(app, app.state(), snapshot.status);
}

Result<void> refresh_tray(App& app) { return app.tray().refresh(app); }
Result<void> initialize_tray(App& app) { return app.tray().initialize(app); }
void ensure_mac_traffic_title_polling(App& app) { app.tray().ensure_traffic_title_polling(app); }

}  // namespace vesk::tray

namespace vesk::tray::actions {

void stop_runtime_before_exit(App& app) { app.tray().stop_runtime_before_exit(app); }
void handle_menu_event(App& app, std::string_view id) { app.tray().handle_menu_event(app, id); }

}  // namespace vesk::tray::actions
