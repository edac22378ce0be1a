/*
 * Runs the service script as root for install, start, stop and status. Start and stop first try
 * sudo without a password; when that does not exit 0, the script and a sudoers fragment are staged
 * in a private directory and one elevated shell chain installs both and then performs the action.
 * Install goes straight to that chain, and status never leaves the password-less path. The words
 * built by script_command_args serve both paths, and the sudoers fragment has to describe the same
 * words for the first path to work. Stop also resets the shared application state once the script
 * has succeeded.
 */
#include "platform/macos/runtime.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app.hpp"
#include "log.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "vpn_process/status.hpp"

namespace vesk::platform::macos {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vesk::platform::macos"); }

// Both tests compare bytes directly, so the result does not depend on the locale and any byte
// outside ASCII is refused.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal user id as the elevation programs write it; none for anything
// else, so a variable holding a name is never taken for an id.
std::optional<uid_t> parse_uid(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (char c : *text) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  unsigned long long value = 0;
  // The digits are already checked, so what can still fail here is a number too large for the
  // type. "501" gives 501, while 4294967295, the largest 32-bit value, parses but is refused by
  // the next test.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  // (uid_t)-1 means "no id" to the system calls.
  if (value >= std::numeric_limits<uid_t>::max()) return std::nullopt;
  return static_cast<uid_t>(value);
}

// Makes a path one shell word, for use inside the set-up chain, which a shell parses again.
std::string quoted(const std::filesystem::path& path) { return util::quote_for_shell(util::path_to_string(path)); }

// The code is absent when the child did not exit by itself, for example when a signal ended it.
std::string exit_status_text(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

AppError bootstrap_error(std::string_view message, nlohmann::json details) {
  return app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", message, std::move(details));
}

// Removes the staging directory whichever way the set-up ends.
class StagingDir {
 public:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  // A copy would delete the directory while the first owner still uses it, so there is exactly one
  // owner.
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir() { remove(); }
  const std::filesystem::path& path() const { return path_; }
  // Clearing the path makes a second call do nothing, so the destructor may follow an explicit
  // call. Errors are dropped because the destructor has no way to report them.
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

// A fresh directory "<base>/vesk-vpn-XXXXXX" of mode 0700, owned by the user.
// A name made from the clock could be taken in advance by another local
// account on a shared temporary directory and filled with its own files;
// mkdtemp only ever creates a new directory.
Result<std::filesystem::path> make_staging_dir(const runtime::PrivilegedLayout& layout) {
  std::error_code ec;
  std::filesystem::path base = layout.temp_dir;
  // The layout's own directory wins; the system's temporary directory is asked for only when the
  // layout names none.
  if (base.empty()) base = std::filesystem::temp_directory_path(ec);
  // Kept apart from the buffer below, because mkdtemp overwrites the X characters in place and the
  // error should show the pattern.
  std::string pattern = util::path_to_string(base / "vesk-vpn-XXXXXX");
  auto failed = [&](int errnum) {
    return bootstrap_error("Failed to prepare macOS privileged bootstrap temp directory",
                           {{"path", pattern}, {"reason", util::os_error_text(errnum)}});
  };
  if (ec) return failed(ec.value());
  // A failure here is not examined: if the base is still missing, mkdtemp fails and its errno is
  // reported.
  std::filesystem::create_directories(base, ec);
  std::string buffer = (base / "vesk-vpn-XXXXXX").native();
  if (::mkdtemp(buffer.data()) == nullptr) return failed(errno);
  return std::filesystem::path(buffer);
}

}  // namespace

// The name is written into the sudoers line without escaping, so characters with a meaning there,
// such as "%" for a group, a comma or a space, must not pass. "_www" is accepted; "%admin" and
// "1user" are refused.
bool is_valid_sudoers_username(std::string_view name) {
  if (name.empty()) return false;
  if (!is_ascii_letter(name.front()) && name.front() != '_') return false;
  for (char c : name.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::optional<std::string> user_name_of(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // The system's hint may be -1 for "no fixed limit", and then 16384 bytes are tried first.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It doubles until it has reached 1 MiB, so from 16384
    // bytes there are at most six retries; an ERANGE after that counts as no account.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown id is not an error for getpwuid_r: it returns 0 and leaves the result pointer
    // null, so both are tested.
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    // Copied out, since pw_name points into the local buffer.
    return std::string(found->pw_name);
  }
}

Result<std::string> choose_sudoers_account(uid_t real_uid, const EnvLookup& env, const UserNameLookup& name_of) {
  uid_t uid = real_uid;
  // Run as root through sudo or pkexec, the account to name is the one that
  // asked; those programs set these ids, and a user name variable is text
  // anyone can set.
  if (real_uid == 0) {
    // A variable that is unset or not a valid id is passed over, so PKEXEC_UID still counts when
    // SUDO_UID is unusable. With neither, the id stays 0 and root's own name is looked up.
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
      if (auto id = parse_uid(env(variable))) {
        uid = *id;
        break;
      }
    }
  }
  auto name = name_of(uid);
  // "ALL" passes the name rule but would open the rule to every account.
  if (!name || *name == "ALL" || !is_valid_sudoers_username(*name)) {
    return app_error("SUDOERS_USER_INVALID", "Current macOS username is not valid for sudoers rule");
  }
  return *name;
}

Result<std::string> current_sudoers_account() { return choose_sudoers_account(::getuid(), process_env, user_name_of); }

// Upper-case digits are refused, so a caller holding a digest in that form has to convert it
// first.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

Result<std::vector<std::string>> script_command_args(const runtime::PrivilegedLayout& layout, std::string_view action,
                                                     std::string_view sha256) {
  const bool install = action == "install";
  // The check works both ways: "install" without a valid digest fails, and so does "start" with
  // any digest at all. The second matters because sudo compares arguments, and an extra word would
  // not match the fragment.
  if (install ? !is_sha256_hex(sha256) : !sha256.empty()) {
    return app_error("MIHOMO_CORE_SHA256_INVALID", "The mihomo core checksum is invalid");
  }
  std::vector<std::string> words{layout.bash, util::path_to_string(layout.script), "-m", std::string(action)};
  if (install) words.emplace_back(sha256);
  return words;
}

// Quoting each word by itself keeps a script path with spaces as one argument when the shell of
// the set-up chain parses the text again.
Result<std::string> script_command(const runtime::PrivilegedLayout& layout, std::string_view action,
                                   std::string_view sha256) {
  VESK_TRY(auto words, script_command_args(layout, action, sha256));
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out.push_back(' ');
    out += util::quote_for_shell(word);
  }
  return out;
}

// sudo matches the program and its arguments against this line, so a change to the words or their
// order in script_command_args must be made here too. "install" is not listed, which is why it
// needs the administrator prompt every time.
std::string sudoers_fragment(std::string_view account, const std::filesystem::path& script) {
  const std::string path = util::path_to_string(script);
  return fmt::format(
      "# This file is managed by Vesk.\n"
      "# It allows password-less mihomo TUN runtime control for the current account.\n"
      "{} ALL=(root) NOPASSWD: /bin/bash {} -m start, /bin/bash {} -m stop, /bin/bash {} -m status\n",
      account, path, path, path);
}

// Because of the " && " joins, each step runs only if the one before it succeeded. visudo checks
// the staged fragment before it is copied into the sudoers directory, since a broken file there
// can stop sudo from working. A failed check therefore leaves the new script installed but not the
// fragment. The action comes last, when script and fragment are both in place. Paths are quoted
// here, but action_command must arrive already quoted.
std::string setup_chain(const runtime::PrivilegedLayout& layout, const std::filesystem::path& staged_script,
                        const std::filesystem::path& staged_sudoers, std::string_view action_command) {
  const std::string install = util::quote_for_shell(layout.install);
  const std::string& group = layout.admin_group;
  const std::string commands[] = {
      "set -euo pipefail",
      fmt::format("{} -d -o root -g {} -m 755 {}", install, group, quoted(layout.libexec_dir)),
      fmt::format("{} -o root -g {} -m 755 {} {}", install, group, quoted(staged_script), quoted(layout.script)),
      fmt::format("{} -d -o root -g {} -m 755 {}", install, group, quoted(layout.sudoers_dir)),
      fmt::format("{} -c -f {}", util::quote_for_shell(layout.visudo), quoted(staged_sudoers)),
      fmt::format("{} -o root -g {} -m 440 {} {}", install, group, quoted(staged_sudoers),
                  quoted(layout.sudoers_file)),
      std::string(action_command),
  };
  std::string chain;
  for (const auto& command : commands) {
    if (!chain.empty()) chain += " && ";
    chain += command;
  }
  return chain;
}

// This is a second layer over the shell quoting, undone by AppleScript before the shell sees the
// chain. For a"b\c the first loop gives a"b\\c and the second a\"b\\c, which AppleScript reads
// back as the input.
std::string applescript_escape(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled.push_back('\\');
    doubled.push_back(c);
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string applescript_statement(std::string_view chain) {
  return fmt::format("do shell script \"{}\" with administrator privileges with prompt \"Vesk TUN\"",
                     applescript_escape(chain));
}

AdminCommand osascript_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
  return {layout.osascript, {"-e", applescript_statement(chain)}};
}

// The chain stays a single argument after -c, so it needs no further escaping. With pkexec as the
// elevation word, the program is pkexec and bash becomes its first argument; with no elevation
// words, bash itself is the program. The list is never empty, so front() is valid.
AdminCommand elevated_shell_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
  std::vector<std::string> words = layout.elevate;
  words.insert(words.end(), {layout.bash, "-c", std::string(chain)});
  AdminCommand command{words.front(), {}};
  command.args.assign(words.begin() + 1, words.end());
  return command;
}

AdminCommand admin_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
#ifdef __APPLE__
  return osascript_command(layout, chain);
#else
  return elevated_shell_command(layout, chain);
#endif
}

Result<std::filesystem::path> find_shipped_script(App& app) {
  auto not_found = [] { return app_error("MAC_RUNTIME_SCRIPT_NOT_FOUND", "Cannot locate macOS runtime setup script"); };
  // The resolver is a callable that may be unset, and it may also yield no directory; both end in
  // the same error.
  if (!app.env().resource_dir) return not_found();
  auto dir = app.env().resource_dir();
  if (!dir) return not_found();
  for (const auto& candidate : {*dir / "macos" / "scripts" / "vesk_service.sh",
                                *dir / "resources" / "macos" / "scripts" / "vesk_service.sh"}) {
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as absent and the next
    // one is tried.
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return not_found();
}

Result<bool> run_runtime_noninteractive(App& app, std::string_view action) {
  const auto& layout = app.env().privileged_layout;
  VESK_TRY(auto words, script_command_args(layout, action));
  // With -n, sudo fails instead of asking for a password, so this call cannot block on a prompt.
  std::vector<std::string> args{"-n"};
  args.insert(args.end(), words.begin(), words.end());
  auto output = app.env().process_runner->run(layout.sudo, args);
  if (!output) {
    return util::command_spawn_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command", layout.sudo, args,
                                     output.error());
  }
  // False covers a refusal by sudo, a failure of the script and a child without an exit code; the
  // caller cannot tell them apart.
  return output->exit_code == 0;
}

Result<void> run_runtime_with_sudo(App& app, std::string_view action, std::string_view sha256) {
  const auto& layout = app.env().privileged_layout;
  VESK_TRY(std::filesystem::path shipped, find_shipped_script(app));
  // Checked before anything is staged: a bad digest prompts for nothing.
  VESK_TRY(std::string action_command, script_command(layout, action, sha256));

  VESK_TRY(std::filesystem::path staging_path, make_staging_dir(layout));
  // From here on, every early return deletes the staged files through the destructor.
  StagingDir staging(staging_path);
  const auto staged_script = staging.path() / "vesk_service.sh";
  const auto staged_sudoers = staging.path() / "vesk-vpn.sudoers";

  std::error_code ec;
  std::filesystem::copy_file(shipped, staged_script, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    return bootstrap_error("Failed to stage macOS privileged helper",
                           {{"path", util::path_to_string(staged_script)},
                            {"reason", util::os_error_text(ec.value())},
                            {"source", util::path_to_string(shipped)}});
  }

  // Settled before the prompt, so an account that cannot be named in the fragment fails without
  // asking for a password.
  VESK_TRY(std::string account, current_sudoers_account());
  if (auto written = util::atomic_write(staged_sudoers, sudoers_fragment(account, layout.script)); !written) {
    return bootstrap_error("Failed to write macOS sudoers bootstrap file",
                           {{"path", util::path_to_string(staged_sudoers)}, {"reason", written.error()}});
  }

  const std::string chain = setup_chain(layout, staged_script, staged_sudoers, action_command);
  const AdminCommand command = admin_command(layout, chain);
  auto output = app.env().process_runner->run(command.program, command.args);
  // Only now may the directory go: the elevated chain copies from it, and run has returned. It is
  // removed before the result is examined, so success and failure both leave nothing staged.
  staging.remove();
  if (!output) {
    return util::command_spawn_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to run macOS privileged bootstrap command",
                                     command.program, command.args, output.error());
  }
  if (output->exit_code == 0) return {};

  logger()->error("[macos-runtime] privileged bootstrap failed status={} stdout={} stderr={}",
                  exit_status_text(output->exit_code), util::trim(util::utf8_lossy(output->stdout_bytes)),
                  util::trim(util::utf8_lossy(output->stderr_bytes)));
  // Only the arguments are handed over here, so the program is added to the details afterwards.
  AppError error = util::command_error(command.args, *output);
  (*error.details)["command"] = command.program;
  return error;
}

// Any result other than exit 0 leads to the prompt, so an action whose script failed is run a
// second time after the set-up. If sudo cannot be started at all, that error is returned and no
// prompt appears. "install" cannot go this way, as no digest is passed and the argument check
// refuses it.
Result<void> run_privileged(App& app, std::string_view action) {
  VESK_TRY(bool done, run_runtime_noninteractive(app, action));
  if (done) return {};
  return run_runtime_with_sudo(app, action);
}

Result<std::optional<state::VpnStatusSnapshot>> runtime_status(App& app) {
  using Snapshot = std::optional<state::VpnStatusSnapshot>;
  if (app.state().runtime_active.load()) return Snapshot();
  VESK_TRY(bool running, run_runtime_noninteractive(app, "status"));
  // A non-zero exit may only mean that sudo has no matching rule yet, so the answer is "none" and
  // not "disconnected".
  if (!running) return Snapshot();
  return Snapshot(state::VpnStatusSnapshot{"connected", std::nullopt, std::nullopt});
}

}  // namespace vesk::platform::macos

namespace vesk::platform {

// No password-less attempt is made, because the sudoers fragment does not cover this action.
Result<void> MacosRuntime::install(App& app, std::string_view sha256) {
  return macos::run_runtime_with_sudo(app, "install", sha256);
}

Result<void> MacosRuntime::start(App& app) { return macos::run_privileged(app, "start"); }

Result<void> MacosRuntime::stop(App& app) {
  // On failure this returns at once, leaving flags and status as they were, since the runtime may
  // still be running.
  VESK_TRY_VOID(macos::run_privileged(app, "stop"));
  vpn_process::set_runtime_flags(app.state(), false);
  vpn_process::set_vpn_status(app.state(), "disconnected", std::nullopt);
  return {};
}

Result<std::optional<state::VpnStatusSnapshot>> MacosRuntime::status(App& app) { return macos::runtime_status(app); }

Result<void> MacosRuntime::run_privileged(App& app, std::string_view action) {
  // The qualifier is needed: a bare run_privileged would find this member and call itself without
  // end.
  return macos::run_privileged(app, action);
}

}  // namespace vesk::platform
