// What the application hands a desktop shell that runs it: the handlers of
// the run loop, the windows, the menus, the page's commands and a second
// launch. The GTK backend (src/shell/gtk/) calls them on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/shell.hpp"

namespace vesk::shell {

enum class RunEvent {
  Ready,          // the windows of the built-in configuration exist; comes once
  ExitRequested,  // the last window closed, a signal arrived, or request_exit was called
  Reopen,         // the Dock icon was clicked (macOS; never on Linux)
};

enum class WindowEvent { Moved, ScaleFactorChanged, CloseRequested, Destroyed };

// A command the page invoked through the page-side interface.
struct CommandCall {
  std::string window_label;      // the window whose page called
  bool from_app_origin = false;  // the main frame of the application's own origin
  std::string command;           // "ipc_invoke", "plugin:window|show", ...
  std::string arguments_json;
  // Settles the page's promise: the result as JSON text, or the refusal text.
  std::function<void(Expected<std::string, std::string>)> reply;
};

struct Handlers {
  // The setup hook: after the windows exist, before `run_event` sees Ready.
  std::function<void()> setup;
  std::function<void(RunEvent)> run_event;
  // For CloseRequested: true holds the close back (the window stays).
  std::function<bool(std::string_view label, WindowEvent event)> window_event;
  std::function<void(std::string_view menu_id)> menu_event;
  // Application commands ("ipc_invoke"); false when the name is not the
  // application's, and the shell then answers with its own error.
  std::function<bool(CommandCall& call)> app_command;
  // A second launch handed over to this instance.
  std::function<void()> second_instance;
};

// A shell that owns the run loop.
class DesktopShell : public Shell {
 public:
  // Runs the main loop until the application exits; gives the exit status.
  // Returns at once with a status when this launch only handed over to a
  // running instance.
  virtual int run(Handlers handlers) = 0;
};

}  // namespace vesk::shell
