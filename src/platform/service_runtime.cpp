#include "platform/service_runtime.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "app.hpp"
#include "constants.hpp"
#include "log.hpp"
#include "mihomo_config/files.hpp"
#include "platform/macos/admin_prompt.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "vpn_process/status.hpp"

namespace vesk::platform::service {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vesk::platform::service"); }

#ifdef __APPLE__
constexpr std::string_view kLogTag = "macos";
#else
constexpr std::string_view kLogTag = "linux";
#endif

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A message with the system's name in it: "<before>Linux<after>".
std::string platform_message(std::string_view before, std::string_view after) {
  return fmt::format("{}{}{}", before, util::PLATFORM_NAME, after);
}

// A decimal user id as the elevation programs write it; none for anything
// else, so a variable holding a name is never taken for an id.
std::optional<uid_t> parse_uid(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (char c : *text) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  // (uid_t)-1 means "no id" to the system calls.
  if (value >= std::numeric_limits<uid_t>::max()) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::string quoted(const std::filesystem::path& path) { return util::quote_for_shell(util::path_to_string(path)); }

std::string exit_status_text(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

AppError bootstrap_error(std::string_view message, nlohmann::json details) {
  return app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", message, std::move(details));
}

// The account database entry of `uid`, or none.
template <class Field>
auto passwd_field(uid_t uid, Field field) -> std::optional<std::string> {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    const char* value = field(*found);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
}

// Removes the staging directory whichever way the set-up ends.
class StagingDir {
 public:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir() { remove(); }
  const std::filesystem::path& path() const { return path_; }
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
  if (base.empty()) base = std::filesystem::temp_directory_path(ec);
  std::string pattern = util::path_to_string(base / "vesk-vpn-XXXXXX");
  auto failed = [&](int errnum) {
    return bootstrap_error(platform_message("Failed to prepare ", " privileged bootstrap temp directory"),
                           {{"path", pattern}, {"reason", util::os_error_text(errnum)}});
  };
  if (ec) return failed(ec.value());
  std::filesystem::create_directories(base, ec);
  std::string buffer = (base / "vesk-vpn-XXXXXX").native();
  if (::mkdtemp(buffer.data()) == nullptr) return failed(errno);
  return std::filesystem::path(buffer);
}

// Two directories compared after resolving what exists of them, so a link
// on the way (the account's own) does not count as a difference.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a, ec_b;
  auto resolved_a = std::filesystem::weakly_canonical(a, ec_a);
  auto resolved_b = std::filesystem::weakly_canonical(b, ec_b);
  if (ec_a || ec_b) return a.lexically_normal() == b.lexically_normal();
  return resolved_a == resolved_b;
}

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

AppError config_refused(std::string message, const std::filesystem::path& path) {
  return app_error("MIHOMO_CONFIG_REFUSED", message, nlohmann::json{{"path", util::path_to_string(path)}});
}

}  // namespace

bool is_valid_sudoers_username(std::string_view name) {
  if (name.empty()) return false;
  if (!is_ascii_letter(name.front()) && name.front() != '_') return false;
  for (char c : name.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::optional<std::string> user_name_of(uid_t uid) {
  return passwd_field(uid, [](const passwd& entry) { return entry.pw_name; });
}

std::optional<gid_t> user_group_of(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->pw_gid;
}

std::optional<std::filesystem::path> user_home_of(uid_t uid) {
  auto home = passwd_field(uid, [](const passwd& entry) { return entry.pw_dir; });
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return std::filesystem::path(*home);
}

Result<uid_t> choose_sudoers_account(uid_t real_uid, const EnvLookup& env, const UserNameLookup& name_of) {
  uid_t uid = real_uid;
  // Run as root through sudo or pkexec, the account to name is the one that
  // asked; those programs set these ids, and a user name variable is text
  // anyone can set.
  if (real_uid == 0) {
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
      if (auto id = parse_uid(env(variable))) {
        uid = *id;
        break;
      }
    }
  }
  // The rule names the id, so whatever name the account has cannot be read
  // as an alias; an id without an account has no home for the script.
  if (!name_of(uid)) {
    return app_error("SUDOERS_USER_INVALID", platform_message("Current ", " username is not valid for sudoers rule"));
  }
  return uid;
}

Result<uid_t> current_sudoers_account() { return choose_sudoers_account(::getuid(), process_env, user_name_of); }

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
  if (install ? !is_sha256_hex(sha256) : !sha256.empty()) {
    return app_error("MIHOMO_CORE_SHA256_INVALID", "The mihomo core checksum is invalid");
  }
  std::vector<std::string> words{layout.bash, util::path_to_string(layout.script), "-m", std::string(action)};
  if (install) words.emplace_back(sha256);
  return words;
}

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

std::string sudoers_fragment(uid_t uid, const std::filesystem::path& script) {
  const std::string path = util::path_to_string(script);
  return fmt::format(
      "# This file is managed by Vesk.\n"
      "# It allows password-less mihomo TUN runtime control for the current account.\n"
      "#{} ALL=(root) NOPASSWD: /bin/bash {} -m start, /bin/bash {} -m stop, /bin/bash {} -m status\n",
      uid, path, path, path);
}

namespace {

// The staged file at `path` written to standard output with the rights of
// the account `uid`/`gid` only: no root ids, no supplementary groups, no
// capabilities. Whatever that process does, it holds nothing of root's but
// the pipe it writes to.
std::string read_as_account(uid_t uid, gid_t gid, const std::filesystem::path& path) {
#ifdef __APPLE__
  (void)gid;
  return fmt::format("/usr/bin/sudo -n -u '#{}' -- /bin/cat -- {}", uid, quoted(path));
#else
  return fmt::format(
      "timeout 60 setpriv --reuid={} --regid={} --clear-groups --inh-caps=-all --bounding-set=-all "
      "--no-new-privs -- cat -- {}",
      uid, gid, quoted(path));
#endif
}

// Prints "DIGEST  -" for its input.
#ifdef __APPLE__
constexpr std::string_view kSha256Command = "shasum -a 256";
#else
constexpr std::string_view kSha256Command = "sha256sum";
#endif

// `test` as one command of the chain that, when it fails, says `why`.
std::string or_fail(std::string_view test, std::string_view why) {
  return fmt::format("{{ {} || {{ echo {} >&2; false; }}; }}", test, util::quote_for_shell(why));
}

}  // namespace

std::string setup_chain(const runtime::PrivilegedLayout& layout, const SetupRequest& request,
                        std::string_view action_command) {
  const std::string install = util::quote_for_shell(layout.install);
  const std::string& group = layout.admin_group;
  const std::string fragment_name = fmt::format("vesk-vpn-{}", request.uid);
  // $R is a directory only root can enter, made fresh for this chain and
  // removed when it ends. What is checked and installed is only ever what
  // root wrote there.
  const std::string copied_script = R"("$R"/vesk_service.sh)";
  const std::string copied_sudoers = fmt::format(R"("$R"/{})", fragment_name);
  std::vector<std::string> commands{
      "set -euo pipefail",
      "umask 077",
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      fmt::format("{} -d -o root -g {} -m 755 {}", install, group, quoted(layout.libexec_dir)),
      fmt::format("R=\"$({} -d {})\"", util::quote_for_shell(layout.mktemp),
                  quoted(layout.libexec_dir / ".setup.XXXXXXXX")),
      R"(trap 'rm -rf -- "$R"' EXIT)",
  };
  const bool staged = !request.staged_script.empty();
  if (staged) {
    // The account's process writes into a pipe; root's head writes the
    // copy (one byte over the limit is enough to fail the digest).
    commands.push_back(fmt::format("{} | head -c {} >{}",
                                   read_as_account(request.uid, request.gid, request.staged_script),
                                   MAX_SCRIPT_BYTES + 1, copied_script));
    commands.push_back(or_fail(fmt::format(R"x([ "$({} <{})" = {} ])x", kSha256Command, copied_script,
                                           util::quote_for_shell(request.script_sha256 + "  -")),
                               "vesk set-up: the staged service script is not the one approved"));
  }
  // The fragment comes from this text alone.
  std::string lines;
  std::istringstream fragment(sudoers_fragment(request.uid, layout.script));
  for (std::string line; std::getline(fragment, line);) lines += " " + util::quote_for_shell(line);
  commands.push_back(fmt::format("printf '%s\\n'{} >{}", lines, copied_sudoers));
  commands.push_back(fmt::format("{} -d -o root -g {} -m 755 {}", install, group, quoted(layout.sudoers_dir)));
  commands.push_back(fmt::format("{} -c -f {}", util::quote_for_shell(layout.visudo), copied_sudoers));
  if (staged) {
    commands.push_back(
        fmt::format("{} -o root -g {} -m 755 {} {}", install, group, copied_script, quoted(layout.script)));
  }
  commands.push_back(fmt::format("{} -o root -g {} -m 440 {} {}", install, group, copied_sudoers,
                                 quoted(runtime::sudoers_file(layout, request.uid))));
  const std::string legacy = quoted(runtime::legacy_sudoers_file(layout));
  commands.push_back(fmt::format("{{ ! grep -qsE {} {} || rm -f -- {}; }}",
                                 util::quote_for_shell(fmt::format("^#{} ALL=", request.uid)), legacy, legacy));
  commands.emplace_back(action_command);
  std::string chain;
  for (const auto& command : commands) {
    if (!chain.empty()) chain += " && ";
    chain += command;
  }
  return chain;
}

AdminCommand elevated_shell_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
  std::vector<std::string> words = layout.elevate;
  words.insert(words.end(), {layout.bash, "-c", std::string(chain)});
  AdminCommand command{words.front(), {}};
  command.args.assign(words.begin() + 1, words.end());
  return command;
}

AdminCommand admin_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
#ifdef __APPLE__
  return macos::osascript_command(layout, chain);
#else
  return elevated_shell_command(layout, chain);
#endif
}

Result<std::filesystem::path> find_shipped_script(App& app) {
  auto not_found = [] {
    return app_error("MAC_RUNTIME_SCRIPT_NOT_FOUND", platform_message("Cannot locate ", " runtime setup script"));
  };
  if (!app.env().resource_dir) return not_found();
  auto dir = app.env().resource_dir();
  if (!dir) return not_found();
  for (const auto& candidate :
       {*dir / "linux" / "scripts" / "vesk_service.sh", *dir / "resources" / "linux" / "scripts" / "vesk_service.sh"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return not_found();
}

std::optional<std::filesystem::path> script_work_dir(const runtime::PrivilegedLayout& layout, uid_t uid) {
  auto home = user_home_of(uid);
  if (!home) return std::nullopt;
  // The home is absolute; only a layout under a root puts that root before
  // it. Joining an empty root with the home's relative part would give a
  // relative path, read against whatever the working directory is.
  const std::filesystem::path base = layout.system_root.empty() ? *home : layout.system_root / home->relative_path();
  return base / ".local" / "share" / constants::APP_IDENTIFIER / "mihomo";
}

Result<void> check_script_reads_work_dir(App& app) {
  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  auto expected = script_work_dir(app.env().privileged_layout, app.env().account_uid);
  if (expected && same_directory(work_dir, *expected)) return {};
  const std::string ours = util::path_to_string(work_dir.parent_path());
  const std::string theirs =
      expected ? util::path_to_string(expected->parent_path()) : std::string("(no home directory for this account)");
  return app_error("PRIVILEGED_DATA_DIR_MISMATCH",
                   fmt::format("The privileged runtime reads its configuration from {}, not from the application's "
                               "core directory {}",
                               theirs, ours),
                   nlohmann::json{{"dataDir", ours}, {"runtimeDataDir", theirs}});
}

Result<void> check_config_file(const std::filesystem::path& work_dir) {
  const auto path = work_dir / mihomo_config::ACTIVE_CONFIG_FILE;
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of
  // waiting for a writer; nothing is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int errnum = errno;
    AppError error = config_refused("The mihomo config file cannot be opened", path);
    (*error.details)["reason"] = util::os_error_text(errnum);
    return error;
  }
  struct stat info {};
  const bool stat_ok = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!stat_ok || !S_ISREG(info.st_mode)) return config_refused("The mihomo config file is not a regular file", path);
  if (static_cast<std::uintmax_t>(info.st_size) > MAX_CONFIG_BYTES) {
    return config_refused(fmt::format("The mihomo config file is larger than {} bytes", MAX_CONFIG_BYTES), path);
  }
  return {};
}

namespace {

// sudo -n on the installed script's `action`, run to its end within the
// layout's deadline.
Result<util::ProcessOutput> run_noninteractive(App& app, std::string_view action) {
  const auto& layout = app.env().privileged_layout;
  VESK_TRY(auto words, script_command_args(layout, action));
  std::vector<std::string> args{"-n"};
  args.insert(args.end(), words.begin(), words.end());
  auto output = app.env().process_runner->run(layout.sudo, args, RunOptions{layout.noninteractive_deadline});
  if (!output) {
    return util::command_spawn_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command", layout.sudo, args,
                                     output.error());
  }
  if (output->timed_out) {
    // Not a "no": a hung child is no reason to open the prompt.
    return app_error(
        "PRIVILEGED_COMMAND_FAILED",
        fmt::format("The privileged command did not finish within {} ms and was ended",
                    layout.noninteractive_deadline.count()),
        nlohmann::json{
            {"args", args}, {"command", layout.sudo}, {"timeoutMs", layout.noninteractive_deadline.count()}});
  }
  if (output->exit_code == SCRIPT_ACTION_FAILED && action != "status") {
    // The script ran and says why its action failed (systemd refused the
    // core, another action holds the account's lock, ...): the prompt
    // would run the same action to the same end. A failed "status" is no
    // answer about the core, as the status read has it.
    const std::string stderr_text = util::utf8_lossy(output->stderr_bytes);
    const std::string reason(util::trim(stderr_text));
    return app_error(
        "PRIVILEGED_COMMAND_FAILED",
        fmt::format("The privileged runtime's {} failed: {}", action,
                    reason.empty() ? std::string("no reason given") : reason),
        nlohmann::json{{"args", args}, {"command", layout.sudo}, {"status", *output->exit_code}, {"stderr", reason}});
  }
  return std::move(*output);
}

}  // namespace

Result<std::optional<int>> run_runtime_noninteractive_exit(App& app, std::string_view action) {
  VESK_TRY(auto output, run_noninteractive(app, action));
  return output.exit_code;
}

Result<bool> run_runtime_noninteractive(App& app, std::string_view action) {
  VESK_TRY(auto code, run_runtime_noninteractive_exit(app, action));
  return code == 0;
}

namespace {

// The administrator command run to its end, waiting for the person at the
// prompt as long as they take (no deadline); `before_result` runs once it
// has ended, whatever the outcome.
Result<void> run_admin_command(App& app, const AdminCommand& command, const std::function<void()>& before_result) {
  auto output = app.env().process_runner->run(command.program, command.args);
  before_result();
  if (!output) {
    return util::command_spawn_error("SUDO_PROMPT_BOOTSTRAP_FAILED",
                                     platform_message("Failed to run ", " privileged bootstrap command"),
                                     command.program, command.args, output.error());
  }
  if (output->exit_code == 0) return {};

  logger()->error("[{}-runtime] privileged bootstrap failed status={} stdout={} stderr={}", kLogTag,
                  exit_status_text(output->exit_code), util::trim(util::utf8_lossy(output->stdout_bytes)),
                  util::trim(util::utf8_lossy(output->stderr_bytes)));
  AppError error = util::command_error(command.args, *output);
  (*error.details)["command"] = command.program;
  return error;
}

}  // namespace

AdminCommand packaged_setup_command(const runtime::PrivilegedLayout& layout, std::string_view action,
                                    std::string_view sha256) {
  std::vector<std::string> words = layout.elevate;
  words.push_back(util::path_to_string(layout.setup_helper));
  // The helper's first word names the polkit action that allows it.
  if (action == "install") {
    words.emplace_back(action);
    words.emplace_back(sha256);
  } else {
    words.emplace_back("setup");
    words.emplace_back(action);
  }
  AdminCommand command{words.front(), {}};
  command.args.assign(words.begin() + 1, words.end());
  return command;
}

Result<void> run_runtime_with_sudo(App& app, std::string_view action, std::string_view sha256) {
  const auto& layout = app.env().privileged_layout;
  if (!layout.setup_helper.empty()) {
    // Installed by the package: its script is root's already, and its
    // helper writes the fragment of the account that asked; nothing is
    // staged.
    VESK_TRY_VOID(script_command(layout, action, sha256));
    return run_admin_command(app, packaged_setup_command(layout, action, sha256), [] {});
  }
  VESK_TRY(std::filesystem::path shipped, find_shipped_script(app));
  // Checked before anything is staged: a bad digest prompts for nothing.
  VESK_TRY(std::string action_command, script_command(layout, action, sha256));

  VESK_TRY(std::filesystem::path staging_path, make_staging_dir(layout));
  StagingDir staging(staging_path);
  const auto staged_script = staging.path() / "vesk_service.sh";
  auto stage_failed = [&](const std::string& reason) {
    return bootstrap_error(
        platform_message("Failed to stage ", " privileged helper"),
        {{"path", util::path_to_string(staged_script)}, {"reason", reason}, {"source", util::path_to_string(shipped)}});
  };
  // The digest is of the bytes read here, not of the staged file, which
  // the account's other processes could change before it is hashed.
  auto read = util::read_file(shipped);
  if (!read) return stage_failed(read.error());
  if (!*read) return stage_failed(util::os_error_text(ENOENT));
  const std::string& script = **read;
  if (script.size() > MAX_SCRIPT_BYTES) return stage_failed(fmt::format("larger than {} bytes", MAX_SCRIPT_BYTES));
  if (auto written = util::atomic_write(staged_script, script); !written) return stage_failed(written.error());

  VESK_TRY(uid_t account, current_sudoers_account());
  auto group = user_group_of(account);
  if (!group) {
    return app_error("SUDOERS_USER_INVALID", platform_message("Current ", " username is not valid for sudoers rule"));
  }
  const SetupRequest request{account, *group, staged_script, sha256_hex(script)};
  const std::string chain = setup_chain(layout, request, action_command);
  return run_admin_command(app, admin_command(layout, chain), [&] { staging.remove(); });
}

Result<void> run_privileged(App& app, std::string_view action) {
  VESK_TRY(bool done, run_runtime_noninteractive(app, action));
  if (done) return {};
  return run_runtime_with_sudo(app, action);
}

std::filesystem::path core_pid_file(const runtime::PrivilegedLayout& layout, uid_t uid) {
  return layout.state_dir / "run" / fmt::format("{}.pid", uid);
}

Result<std::optional<state::VpnStatusSnapshot>> runtime_status(App& app) {
  using Snapshot = std::optional<state::VpnStatusSnapshot>;
  if (app.state().runtime_active.load()) return Snapshot();
  VESK_TRY(auto code, run_runtime_noninteractive_exit(app, "status"));
  if (code == STATUS_RUNNING) {
    return Snapshot(state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt});
  }
  if (code == STATUS_NOT_RUNNING) return Snapshot();
  // sudo refused the rule (it is missing, or asks for a password), or the
  // script failed. With no pid file of this account no core of its was
  // started (the script writes one before it answers a start and removes it
  // only once the core is gone): not running, as before any set-up.
  // Otherwise whether a core runs is unknown, so this is no
  // "disconnected"; a connect runs the set-up, as after a failed start.
  std::error_code ec;
  if (!std::filesystem::exists(core_pid_file(app.env().privileged_layout, app.env().account_uid), ec) && !ec) {
    return Snapshot();
  }
  return Snapshot(state::VpnStatusSnapshot{
      state::VpnState::Error,
      platform_message("The ",
                       " privileged runtime did not answer its status; connecting runs the administrator "
                       "set-up again"),
      std::nullopt});
}

}  // namespace vesk::platform::service

namespace vesk::platform {

Result<void> ServiceScriptRuntime::install(App& app, std::string_view sha256) {
  VESK_TRY_VOID(service::check_script_reads_work_dir(app));
  return service::run_runtime_with_sudo(app, "install", sha256);
}

Result<void> ServiceScriptRuntime::start(App& app) {
  VESK_TRY_VOID(service::check_script_reads_work_dir(app));
  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  VESK_TRY_VOID(service::check_config_file(work_dir));
  return service::run_privileged(app, "start");
}

Result<void> ServiceScriptRuntime::stop(App& app) {
  VESK_TRY_VOID(service::run_privileged(app, "stop"));
  vpn_process::set_runtime_flags(app.state(), false);
  vpn_process::set_vpn_status(app.state(), state::VpnState::Disconnected, std::nullopt);
  return {};
}

Result<std::optional<state::VpnStatusSnapshot>> ServiceScriptRuntime::status(App& app) {
  return service::runtime_status(app);
}

Result<void> ServiceScriptRuntime::run_privileged(App& app, std::string_view action) {
  return service::run_privileged(app, action);
}

}  // namespace vesk::platform
