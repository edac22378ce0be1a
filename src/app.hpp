// The application handle: what every handler and task reaches the
// application through — its environment, the desktop shell, the tray, the
// shared state and the tasks it runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app_config.hpp"
#include "environment.hpp"
#include "result.hpp"
#include "shell/shell.hpp"
#include "state/bridge_state.hpp"
#include "tasks/task.hpp"
#include "tray/tray.hpp"

namespace vesk {

class App {
 public:
  // Builds the shared state and its HTTP client; the error text names what
  // could not be built ("failed to build http client: ...").
  static Expected<std::unique_ptr<App>, std::string> create(Environment env, std::shared_ptr<shell::Shell> shell,
                                                            std::shared_ptr<tray::Tray> tray);

  // Tells the tasks the application started to stop, and joins them.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Environment& env() { return env_; }
  shell::Shell& shell() { return *shell_; }
  tray::Tray& tray() { return *tray_; }
  state::BridgeState& state() { return *state_; }
  tasks::TaskGroup& tasks() { return tasks_; }
  tasks::Clock& clock() { return *env_.clock; }
  // The window entries of the built-in configuration.
  std::vector<app_config::WindowSettings>& windows() { return windows_; }
  // Set once the close rule has said why it minimises instead of hiding.
  std::atomic<bool>& close_minimizes_logged() { return close_minimizes_logged_; }

 private:
  App(Environment env, std::shared_ptr<shell::Shell> shell, std::shared_ptr<tray::Tray> tray,
      std::unique_ptr<state::BridgeState> state);

  Environment env_;
  std::shared_ptr<shell::Shell> shell_;
  std::shared_ptr<tray::Tray> tray_;
  std::unique_ptr<state::BridgeState> state_;
  std::vector<app_config::WindowSettings> windows_ = app_config::built_in().windows;
  std::atomic<bool> close_minimizes_logged_{false};
  tasks::TaskGroup tasks_;  // last: joined first, while everything above still exists
};

}  // namespace vesk
