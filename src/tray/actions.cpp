#include "tray/actions.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include "app.hpp"
#include "commands/selection.hpp"
#include "commands/vpn.hpp"
#include "log.hpp"
#include "tray/menu.hpp"
#include "tray/traffic_title.hpp"
#include "tray/tray.hpp"
#include "window.hpp"

namespace vesk::tray {

void ShellTray::stop_runtime_before_exit(App& app) { actions::stop_core_before_exit(app); }
void ShellTray::handle_menu_event(App& app, std::string_view id) { actions::dispatch_menu_event(app, id); }

}  // namespace vesk::tray

namespace vesk::tray::actions {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vesk::tray"); }

std::optional<settings::ProxyMode> mode_of(std::string_view key) {
  if (key == "mode.split") return settings::ProxyMode::Split;
  if (key == "mode.smart") return settings::ProxyMode::Smart;
  if (key == "mode.global") return settings::ProxyMode::Global;
  return std::nullopt;
}

void run_toggle(App& app, http::Client& client) {
  auto status = commands::vpn::current_vpn_status(app);
  Result<nlohmann::json> outcome = unexpected(AppError{});
  if (!status) {
    outcome = unexpected(std::move(status).error());
  } else if (state::is_active_state(status->state)) {
    outcome = commands::vpn::vpn_stop(app, client);
  } else {
    outcome = commands::vpn::vpn_start(app, client);
  }
  if (!outcome) logger()->warn("[tray] Failed to toggle VPN: {}", state::debug_string(outcome.error()));
}

// Removes the tray icon: hidden first, then released by the shell.
void remove_tray_icon(App& app) {
  auto& shell = app.shell();
  shell.run_on_main([&shell] {
    if (!shell.has_tray(TRAY_ID)) return;
    (void)shell.set_tray_visible(TRAY_ID, false);
    (void)shell.remove_tray(TRAY_ID);
  });
}

}  // namespace

void dispatch_menu_event(App& app, std::string_view id) {
  if (id == MENU_QUIT) {
    quit(app);
    return;
  }
  // Once quitting has begun, nothing else may start: no connect, no choice.
  if (app.state().quitting.load()) return;
  if (id == MENU_OPEN_WINDOW) {
    window::reveal_main_window(app);
  } else if (id == MENU_TOGGLE_VPN) {
    toggle_vpn_from_tray(app);
  } else if (id.starts_with(MENU_MODE_PREFIX)) {
    if (auto chosen = select_mode_from_tray(app, id.substr(MENU_MODE_PREFIX.size())); !chosen) {
      logger()->warn("[tray] Failed to switch mode: {}", state::debug_string(chosen.error()));
    }
  } else if (id.starts_with(MENU_NODE_PREFIX)) {
    if (auto chosen = select_node_from_tray(app, id.substr(MENU_NODE_PREFIX.size())); !chosen) {
      logger()->warn("[tray] Failed to switch node: {}", state::debug_string(chosen.error()));
    }
  }
}

void toggle_vpn_from_tray(App& app) {
  auto& state = app.state();
  if (state.quitting.load()) return;
  if (state.tray_toggle_busy.exchange(true)) return;
  // Shows the toggle item disabled before the work begins. While a task is
  // in the middle of a refresh (and may be waiting for this thread), the
  // toggle task makes this refresh itself, before it starts or stops.
  const bool refreshed = try_refresh_tray(app).has_value();
  app.tasks().spawn("tray-toggle", [&app, client = state.http_client, refreshed] {
    if (!refreshed) (void)refresh_tray(app);
    if (!app.state().quitting.load()) run_toggle(app, *client);
    app.state().tray_toggle_busy.store(false);
    (void)refresh_tray(app);
  });
}

Result<void> select_mode_from_tray(App& app, std::string_view mode_key) {
  auto mode = mode_of(mode_key);
  if (!mode) {
    return app_error("INVALID_CONNECTION_MODE", "Unsupported connection mode", nlohmann::json{{"modeKey", mode_key}});
  }
  app.tasks().spawn("tray-mode", [&app, client = app.state().http_client, chosen = *mode] {
    auto changed = commands::selection::change_selection(app, *client, std::nullopt, chosen);
    if (changed) return;
    logger()->warn("[tray] Failed to switch mode: {}", state::debug_string(changed.error()));
    // The menu toggled the clicked mark by itself; put the stored choice back.
    (void)refresh_tray(app);
  });
  return {};
}

Result<void> select_node_from_tray(App& app, std::string_view node_id) {
  auto listed = app.state().tray_nodes.with([&](const std::vector<state::TrayNodeOption>& nodes) {
    for (const auto& node : nodes) {
      if (node.id == node_id) return true;
    }
    return false;
  });
  if (!listed || !*listed) {
    return app_error("TRAY_NODE_NOT_FOUND", "The selected tray node is not available",
                     nlohmann::json{{"nodeId", node_id}});
  }
  app.tasks().spawn("tray-node", [&app, client = app.state().http_client, id = std::string(node_id)] {
    auto changed = commands::selection::change_selection(app, *client, id, std::nullopt);
    if (changed) return;
    logger()->warn("[tray] Failed to switch node: {}", state::debug_string(changed.error()));
    (void)refresh_tray(app);
  });
  return {};
}

void prepare_for_exit(App& app) {
  if (app.state().quitting.exchange(true)) return;
  stop_runtime_before_exit(app);
  remove_tray_icon(app);
}

void stop_core_before_exit(App& app) {
  auto& state = app.state();
  struct Outcome {
    std::atomic<bool> done{false};
    std::optional<Result<nlohmann::json>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  app.tasks().spawn("exit-stop", [&app, client = state.http_client, outcome] {
    // Published before `done`, which the waiting thread reads afterwards.
    outcome->result.emplace(commands::vpn::vpn_stop(app, *client));
    outcome->done.store(true);
    // Wakes the main loop, which waits for `done`.
    app.shell().post([] {});
  });

  // Never an unbounded wait: a stop held up past the patience (behind a
  // start at its administrator prompt, or at a prompt of its own) has the
  // programs in flight ended, and the wait goes on until the stop is over.
  auto& clock = app.clock();
  for (;;) {
    const auto deadline = clock.now() + EXIT_STOP_PATIENCE;
    app.shell().wait_serving_main([&] { return outcome->done.load() || clock.now() >= deadline; });
    if (outcome->done.load()) break;
    logger()->warn("[tray] Stopping the proxy core is still waiting at exit; ending the programs in flight");
    if (app.env().process_runner) app.env().process_runner->end_running();
  }

  if (!*outcome->result) {
    logger()->warn("[tray] Failed to stop VPN before exit: {}", state::debug_string(outcome->result->error()));
  }
  state.traffic_title_generation.fetch_add(1);
  state.traffic_title_polling.store(false);
  clear_mac_traffic_title(app);
}

void quit(App& app) {
  prepare_for_exit(app);
  app.shell().request_exit(0);
}

}  // namespace vesk::tray::actions
