// The privileged runtime of this build: the service script run as root,
// without a password through `sudo -n` once its sudoers fragment is
// installed, else through the administrator set-up, which installs script
// and fragment behind one prompt and then runs the action. On Linux the
// set-up's chain runs under the layout's elevation program (pkexec); on
// macOS under osascript's prompt (platform/macos/admin_prompt.hpp).
//
// This header gathers its pieces, each in a file of its own:
//   platform/accounts.hpp        the account database's names, homes, groups
//   platform/sudoers.hpp         the account the rule names, and its fragment
//   runtime/script_command.hpp   the script's command words
//   runtime/setup_chain.hpp      the set-up's chain run as root
//   platform/admin_command.hpp   the administrator command around the chain
//   platform/staging.hpp         the staged copy of the shipped script
//   platform/preflight.hpp       the checks before a start or an install
//   platform/privileged_run.hpp  sudo -n, else the set-up
//   platform/runtime_status.hpp  the core's status without a prompt
// and keeps their names in `platform::service`, where callers know them.
#pragma once

#include <string_view>

#include "platform/accounts.hpp"
#include "platform/admin_command.hpp"
#include "platform/preflight.hpp"
#include "platform/privileged_run.hpp"
#include "platform/runtime_status.hpp"
#include "platform/staging.hpp"
#include "platform/sudoers.hpp"
#include "result.hpp"
#include "runtime/privileged.hpp"
#include "runtime/script_command.hpp"
#include "runtime/setup_chain.hpp"
#include "state/bridge_state.hpp"
#include "util/sha256.hpp"

namespace vesk {
class App;
}

namespace vesk::platform::service {

using platform::user_group_of;
using platform::user_home_of;
using platform::user_name_of;
using platform::UserNameLookup;

using platform::choose_sudoers_account;
using platform::current_sudoers_account;
using platform::is_valid_sudoers_username;
using platform::sudoers_fragment;

using runtime::script_command;
using runtime::script_command_args;
using util::is_sha256_hex;

using runtime::MAX_SCRIPT_BYTES;
using runtime::setup_chain;
using runtime::SetupRequest;

using platform::admin_command;
using platform::AdminCommand;
using platform::elevated_shell_command;
using platform::packaged_setup_command;

using platform::find_shipped_script;

using platform::check_config_file;
using platform::check_script_reads_work_dir;
using platform::MAX_CONFIG_BYTES;
using platform::script_work_dir;

using platform::run_privileged;
using platform::run_runtime_noninteractive;
using platform::run_runtime_noninteractive_exit;
using platform::run_runtime_with_sudo;
using platform::SCRIPT_ACTION_FAILED;

using platform::core_pid_file;
using platform::runtime_status;
using platform::STATUS_NOT_RUNNING;
using platform::STATUS_RUNNING;

}  // namespace vesk::platform::service

namespace vesk::platform {

// The privileged runtime of this build, around the service script. Its stop
// also writes the application's state: the runtime flags cleared and the
// status disconnected.
class ServiceScriptRuntime final : public runtime::PrivilegedRuntime {
 public:
  // The script's data directory checked first, then the set-up.
  Result<void> install(App& app, std::string_view sha256) override;
  // The script's data directory and config.yaml checked first; a mismatch
  // or a refused file fails at once, without running anything.
  Result<void> start(App& app) override;
  Result<void> stop(App& app) override;
  Result<std::optional<state::VpnStatusSnapshot>> status(App& app) override;
  Result<void> run_privileged(App& app, std::string_view action) override;
};

}  // namespace vesk::platform
