// The privileged runtime: the service script run as root, without a password
// through `sudo -n` once its sudoers fragment is installed, else through the
// administrator set-up, which installs script and fragment behind one prompt
// and then runs the action. On Linux the set-up's chain runs under the
// layout's elevation program (pkexec); on macOS under osascript's prompt
// (platform/macos/admin_prompt.hpp). Every child runs through the
// environment's process runner with the layout's programs; the
// non-interactive ones within the layout's deadline.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

namespace vesk::platform::service {

// Not empty; an ASCII letter or "_" first, then ASCII letters, digits, "-",
// "." or "_".
bool is_valid_sudoers_username(std::string_view name);

// The account name of a user id, or none when there is no such account.
using UserNameLookup = std::function<std::optional<std::string>(uid_t)>;
std::optional<std::string> user_name_of(uid_t uid);
// The home directory of a user id in the account database.
std::optional<std::filesystem::path> user_home_of(uid_t uid);

// The account the sudoers fragment names, by its user id: the one running
// the application (`real_uid`), or, when that is root, the invoking user's
// id from SUDO_UID or PKEXEC_UID (the first one set and numeric). The id
// must belong to an account in the database; otherwise SUDOERS_USER_INVALID.
Result<uid_t> choose_sudoers_account(uid_t real_uid, const EnvLookup& env, const UserNameLookup& name_of);
// The same for this process.
Result<uid_t> current_sudoers_account();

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

// The three lines that let the account with user id `uid` (named "#UID", so
// no name can be read as an alias) run the script's start, stop and status
// as root without a password.
std::string sudoers_fragment(uid_t uid, const std::filesystem::path& script);

// The largest service script the set-up copies.
inline constexpr std::uintmax_t MAX_SCRIPT_BYTES = 1024 * 1024;

// What one set-up installs, for one account.
struct SetupRequest {
  uid_t uid = 0;
  gid_t gid = 0;
  // The staged copy of the shipped script and the SHA-256 of the bytes the
  // application staged.
  std::filesystem::path staged_script;
  std::string script_sha256;
};

// The set-up's commands joined by " && ". Root makes the script's
// directory and a fresh root-owned directory $R in it (removed when the
// chain ends); reads the staged script with the account's rights through a
// pipe into $R and stops unless its SHA-256 is the one written here; writes
// the account's fragment into $R itself from this text; validates that copy
// with visudo; installs the script and the fragment "vesk-vpn-UID" from $R;
// removes the old single fragment when it names the same account; then
// runs `action_command`. Root opens no file of the account's and follows no
// link in its directories, and nothing it installs can be changed by the
// account once this text is fixed.
std::string setup_chain(const runtime::PrivilegedLayout& layout, const SetupRequest& request,
                        std::string_view action_command);

// One child process to run.
struct AdminCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const AdminCommand&) const = default;
};
// <elevate...> /bin/bash -c CHAIN; plain bash when the layout has no elevation.
AdminCommand elevated_shell_command(const runtime::PrivilegedLayout& layout, std::string_view chain);
// The form of this build: osascript on macOS, the elevated shell elsewhere.
AdminCommand admin_command(const runtime::PrivilegedLayout& layout, std::string_view chain);

// The set-up of an installed package: <elevate...> <helper> setup ACTION, or
// <elevate...> <helper> install SHA256 for "install".
AdminCommand packaged_setup_command(const runtime::PrivilegedLayout& layout, std::string_view action,
                                    std::string_view sha256 = {});

// The shipped script: "linux/scripts/vesk_service.sh" in the resource
// directory, else "resources/linux/scripts/vesk_service.sh" there; else
// MAC_RUNTIME_SCRIPT_NOT_FOUND.
Result<std::filesystem::path> find_shipped_script(App& app);

// The "mihomo" directory the script reads for the account with user id
// `uid`, always absolute: the account's home from the account database (under
// the layout's system root when it has one), then
// ".local/share/<identifier>/mihomo". None without a home.
std::optional<std::filesystem::path> script_work_dir(const runtime::PrivilegedLayout& layout, uid_t uid);
// The primary group of a user id in the account database.
std::optional<gid_t> user_group_of(uid_t uid);

// Fails with PRIVILEGED_DATA_DIR_MISMATCH, naming both directories, when the
// application's "mihomo" directory is not the one the script reads for the
// environment's account.
Result<void> check_script_reads_work_dir(App& app);

// The largest config.yaml a start hands to the core.
inline constexpr std::uintmax_t MAX_CONFIG_BYTES = 16u * 1024 * 1024;
// MIHOMO_CONFIG_REFUSED when "config.yaml" in `work_dir` is not a regular
// file of at most MAX_CONFIG_BYTES. Looks without reading and without
// waiting: a FIFO or a device is refused, never opened for reading.
Result<void> check_config_file(const std::filesystem::path& work_dir);

// The script's "status" answers: the core runs, or it does not. Any other
// exit (sudo refusing the rule exits 1) is no answer about the core.
inline constexpr int STATUS_RUNNING = 0;
inline constexpr int STATUS_NOT_RUNNING = 3;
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
// The root-owned pid file the script keeps while the core of the account
// `uid` runs: "run/UID.pid" in the state directory (readable by all).
std::filesystem::path core_pid_file(const runtime::PrivilegedLayout& layout, uid_t uid);
// None while runtime_active is set (nothing runs); else sudo -n "status":
// "connected" when the script answers that the core runs, none when it
// answers that it does not. Any other answer (a refused rule, a failing
// script) is none only when the account has no pid file (no core of its
// was ever left running, as before the first set-up); else the state
// "error" with a detail that says the set-up is needed, which a connect
// then runs. Never prompts.
Result<std::optional<state::VpnStatusSnapshot>> runtime_status(App& app);

}  // namespace vesk::platform::service

namespace vesk::platform {

// The privileged runtime of this build, around the service script.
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
