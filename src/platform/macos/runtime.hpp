// The privileged runtime: the service script run as root, without a password
// through `sudo -n` once its sudoers fragment is installed, else through the
// administrator set-up, which installs script and fragment behind one prompt
// and then runs the action. On macOS the prompt is osascript's; on Linux the
// chain runs under the layout's elevation program (pkexec). Every child runs
// through the environment's process runner with the layout's programs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xdg.hpp"
#include "result.hpp"
#include "runtime/layout.hpp"
#include "runtime/privileged.hpp"
#include "state/bridge_state.hpp"
#include "util/command.hpp"

namespace vesk {
class App;
}

namespace vesk::platform::macos {

// Not empty; an ASCII letter or "_" first, then ASCII letters, digits, "-",
// "." or "_".
bool is_valid_sudoers_username(std::string_view name);

// The account name of a user id, or none when there is no such account.
using UserNameLookup = std::function<std::optional<std::string>(uid_t)>;
std::optional<std::string> user_name_of(uid_t uid);

// The account the sudoers fragment names: the one running the application
// (`real_uid`), or, when that is root, the invoking user's id from SUDO_UID
// or PKEXEC_UID (the first one set and numeric). The name comes from the
// account database, never from a name variable, must pass the user-name rule
// and is never "ALL". Otherwise SUDOERS_USER_INVALID.
Result<std::string> choose_sudoers_account(uid_t real_uid, const EnvLookup& env, const UserNameLookup& name_of);
// The same for this process.
Result<std::string> current_sudoers_account();

// Exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// "/bin/bash", the installed script, "-m", the action, and for "install" the
// expected SHA-256 of the staged core. "install" needs a valid digest and the
// other actions take none; else MIHOMO_CORE_SHA256_INVALID.
Result<std::vector<std::string>> script_command_args(const runtime::PrivilegedLayout& layout, std::string_view action,
                                                     std::string_view sha256 = {});
// Those words shell-quoted and joined by spaces.
Result<std::string> script_command(const runtime::PrivilegedLayout& layout, std::string_view action,
                                   std::string_view sha256 = {});

// The three lines that let `account` run the script's start, stop and
// status as root without a password.
std::string sudoers_fragment(std::string_view account, const std::filesystem::path& script);

// The set-up's seven commands joined by " && ": install the script's
// directory, the staged script, the sudoers directory, validate the staged
// fragment, install it, then `action_command`.
std::string setup_chain(const runtime::PrivilegedLayout& layout, const std::filesystem::path& staged_script,
                        const std::filesystem::path& staged_sudoers, std::string_view action_command);

// Backslashes doubled first, then every double quote preceded by a backslash.
std::string applescript_escape(std::string_view text);
// do shell script "<chain>" with administrator privileges with prompt "Vesk TUN"
std::string applescript_statement(std::string_view chain);

// One child process to run.
struct AdminCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const AdminCommand&) const = default;
};
// osascript -e STATEMENT.
AdminCommand osascript_command(const runtime::PrivilegedLayout& layout, std::string_view chain);
// <elevate...> /bin/bash -c CHAIN; plain bash when the layout has no elevation.
AdminCommand elevated_shell_command(const runtime::PrivilegedLayout& layout, std::string_view chain);
// The form of this build: osascript on macOS, the elevated shell elsewhere.
AdminCommand admin_command(const runtime::PrivilegedLayout& layout, std::string_view chain);

// The shipped script: "macos/scripts/vesk_service.sh" in the resource
// directory, else "resources/macos/scripts/vesk_service.sh" there; else
// MAC_RUNTIME_SCRIPT_NOT_FOUND.
Result<std::filesystem::path> find_shipped_script(App& app);

// sudo -n runs the installed script's `action`: true when it exits 0, false
// on any other exit; PRIVILEGED_COMMAND_FAILED when sudo cannot start.
Result<bool> run_runtime_noninteractive(App& app, std::string_view action);
// The administrator set-up followed by `action` (with `sha256` for "install").
Result<void> run_runtime_with_sudo(App& app, std::string_view action, std::string_view sha256 = {});
// sudo -n, else the set-up with the same action.
Result<void> run_privileged(App& app, std::string_view action);
// None while runtime_active is set (nothing runs); else sudo -n "status":
// "connected" when it exits 0, none otherwise. Never prompts.
Result<std::optional<state::VpnStatusSnapshot>> runtime_status(App& app);

}  // namespace vesk::platform::macos

namespace vesk::platform {

class MacosRuntime final : public runtime::PrivilegedRuntime {
 public:
  Result<void> install(App& app, std::string_view sha256) override;
  Result<void> start(App& app) override;
  Result<void> stop(App& app) override;
  Result<std::optional<state::VpnStatusSnapshot>> status(App& app) override;
  Result<void> run_privileged(App& app, std::string_view action) override;
};

}  // namespace vesk::platform
