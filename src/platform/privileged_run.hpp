// Running the service script as root: through `sudo -n` once the account's
// sudoers fragment is installed, else through the administrator set-up,
// which installs script and fragment behind one prompt and then runs the
// action. Every child runs through the environment's process runner with
// the layout's programs; the non-interactive ones within the layout's
// deadline.
#pragma once

#include <optional>
#include <string_view>

#include "result.hpp"

namespace vesk {
class App;
}

namespace vesk::platform {

// The script's exit when its action ran and failed, with the reason on its
// standard error (sudo exits 1 when it refuses).
inline constexpr int SCRIPT_ACTION_FAILED = 4;

// sudo -n runs the installed script's `action` within the layout's
// deadline and gives its exit code (none when ended by a signal);
// PRIVILEGED_COMMAND_FAILED when sudo cannot start, the deadline passes
// (the child is then ended) or the script says its action failed
// (SCRIPT_ACTION_FAILED), with the script's reason.
Result<std::optional<int>> run_runtime_noninteractive_exit(App& app, std::string_view action);
// The same, true when it exits 0, false on any other exit.
Result<bool> run_runtime_noninteractive(App& app, std::string_view action);
// The administrator set-up followed by `action` (with `sha256` for
// "install"). Waits for the person at the prompt, without a deadline. With
// the package's helper in the layout, that helper is run instead and
// nothing is staged.
Result<void> run_runtime_with_sudo(App& app, std::string_view action, std::string_view sha256 = {});
// sudo -n, else the set-up with the same action.
Result<void> run_privileged(App& app, std::string_view action);

}  // namespace vesk::platform
