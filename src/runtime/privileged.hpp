// The only way the application gains root rights: the privileged service
// script, run without a password through sudo once its sudoers fragment is in
// place, else after a one-time administrator set-up that installs both.
#pragma once

#include <optional>
#include <string_view>

#include "result.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::runtime {

class PrivilegedRuntime {
 public:
  virtual ~PrivilegedRuntime() = default;

  // The set-up with the action "install", always behind the prompt: the
  // script installs the staged core only when its SHA-256 is `sha256`.
  virtual Result<void> install(App& app, std::string_view sha256) = 0;
  // "start": sudo -n, else the set-up with "start".
  virtual Result<void> start(App& app) = 0;
  // "stop": sudo -n, else the set-up; on success clears runtime_active and
  // stores VpnState::Disconnected (no event).
  virtual Result<void> stop(App& app) = 0;
  // While runtime_active is set: none, and nothing runs. Otherwise sudo -n
  // "status": exit 0 gives VpnState::Connected (no detail, no time), else
  // none.
  virtual Result<std::optional<state::VpnStatusSnapshot>> status(App& app) = 0;
  // `action` through sudo -n, else behind the prompt; a sudo that cannot be
  // started is returned as it is.
  virtual Result<void> run_privileged(App& app, std::string_view action) = 0;
};

}  // namespace vesk::runtime
