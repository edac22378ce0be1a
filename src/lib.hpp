// The application's entry and its wiring into the desktop shell: start-up
// in its fixed order, the setup hook, and the run-loop and window events.
#pragma once

#include <string>
#include <string_view>

#include "environment.hpp"
#include "shell/host.hpp"

namespace vesk {

class App;

// Runs the application in the production environment; returns the process
// exit status (101 for every start-up failure).
int run();
// The same in `env`: test and demonstration programs point the account
// service, the data directory and the privileged runtime elsewhere.
int run(Environment env);
// The same under another application id, so a demonstration runs beside an
// installed copy instead of handing over to it as a second launch.
int run(Environment env, std::string application_id);

// The setup hook: restores persisted state, creates the tray, starts the
// background tasks, shows the Dock icon and fits "main". Never fails.
void setup_app(App& app);

// Exit requests run the exit clean-up once; a reopen reveals "main".
void handle_run_event(App& app, shell::RunEvent event);

// Moves and scale changes of "main" schedule a fit; a close request of
// "main" follows the close-to-tray rule (true: the close is held back; the
// window is hidden, or minimised where the desktop shows no tray icon);
// a destroyed window hides the Dock icon.
bool handle_window_event(App& app, std::string_view label, shell::WindowEvent event);

// A second launch reveals the main window.
void handle_second_instance(App& app);

}  // namespace vesk
