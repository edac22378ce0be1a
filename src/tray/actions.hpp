// What the tray menu's items do: show the main window, connect or
// disconnect, choose a mode or a node, and quit; and the exit clean-up that
// every exit runs once. The handler runs on the main thread and returns at
// once; the connection and selection work runs in tasks.
#pragma once

#include <chrono>
#include <string_view>

#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::tray::actions {

// How long the exit waits for the core's stop before it ends the programs
// in flight (an administrator prompt nobody answers); it then waits again,
// ending what is in flight after each further period, until the stop ends.
inline constexpr std::chrono::seconds EXIT_STOP_PATIENCE{30};

// Dispatches a menu identifier; anything outside the tray's identifiers
// changes nothing. Once quitting has begun only "tray:quit" acts.
void dispatch_menu_event(App& app, std::string_view id);

// Starts at most one connect-or-disconnect task at a time.
void toggle_vpn_from_tray(App& app);
// INVALID_CONNECTION_MODE for anything but "mode.split", "mode.smart" and
// "mode.global"; else one mode task has been started.
Result<void> select_mode_from_tray(App& app, std::string_view mode_key);
// TRAY_NODE_NOT_FOUND for an identifier outside the tray's node list; else
// one node task has been started.
Result<void> select_node_from_tray(App& app, std::string_view node_id);

// The exit clean-up, at most once per process: the core's stop (waited for),
// the traffic title, then the tray icon. Returns at once when it has already
// begun.
void prepare_for_exit(App& app);
// The stop of ShellTray::stop_runtime_before_exit.
void stop_core_before_exit(App& app);
// "tray:quit": the clean-up, then the shell's exit with status 0.
void quit(App& app);

}  // namespace vesk::tray::actions
