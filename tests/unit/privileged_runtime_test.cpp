// The privileged runtime: the sudoers account and fragment, the set-up's
// chain and its quoting, the choice between sudo -n and the set-up against a
// recording runner, the process runner itself, and — as root — the real
// chain and service script under a temporary root with the fake core.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/sinks/ostream_sink.h>

#include "app.hpp"
#include "captured_log.hpp"
#include "commands/vpn.hpp"
#include "constants.hpp"
#include "control_api/control_api.hpp"
#include "control_api/peer.hpp"
#include "fake_proxy_core.hpp"
#include "gated_clock.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "platform/macos/admin_prompt.hpp"
#include "platform/service_runtime.hpp"
#include "ports.hpp"
#include "recording_runner.hpp"
#include "runtime/ensure.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "temp_dir.hpp"
#include "test_app.hpp"
#include "vpn_process/status.hpp"

namespace vesk::platform::service {
namespace {

using testing::RecordingRunner;
using testing::TempDir;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Pure rules and texts

TEST(SudoersUserName, FollowsTheNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"alice", true},        {"_svc", true}, {"a-b.c_d9", true}, {"Z", true},    {"", false},
      {"9lives", false},      {"-x", false},  {".x", false},      {"a b", false}, {"a@b", false},
      {"jos\xC3\xA9", false}, {"a/b", false}, {"a\n", false},     {"a,b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_sudoers_username(c.name), c.valid) << c.name;
}

TEST(SudoersAccount, IsTheAccountRunningTheAppOrTheOneThatElevatedIt) {
  const std::map<uid_t, std::string> accounts = {{0, "root"},   {1000, "alice"},  {1001, "bob"},
                                                 {1002, "ALL"}, {1003, "ADMINS"}, {1004, "ev il"}};
  auto name_of = [&](uid_t uid) -> std::optional<std::string> {
    auto it = accounts.find(uid);
    if (it == accounts.end()) return std::nullopt;
    return it->second;
  };
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* label;
    uid_t uid;
    Env env;
    std::optional<uid_t> account;  // none: SUDOERS_USER_INVALID
  };
  const Case cases[] = {
      {"plain user", 1000, {}, 1000},
      {"ids are ignored unless root", 1000, {{"SUDO_UID", "1001"}, {"PKEXEC_UID", "0"}}, 1000},
      {"root through sudo", 0, {{"SUDO_UID", "1000"}}, 1000},
      {"root through pkexec", 0, {{"PKEXEC_UID", "1001"}}, 1001},
      {"sudo's id comes first", 0, {{"SUDO_UID", "1000"}, {"PKEXEC_UID", "1001"}}, 1000},
      {"non-numeric id skipped", 0, {{"SUDO_UID", "alice"}, {"PKEXEC_UID", "1001"}}, 1001},
      {"signed id skipped", 0, {{"SUDO_UID", "-1"}}, 0},
      {"empty id skipped", 0, {{"SUDO_UID", ""}}, 0},
      {"name variables are not trusted", 0, {{"SUDO_USER", "alice"}, {"USER", "bob"}}, 0},
      // Named by id, no account name can widen the rule or read as an alias.
      {"an account called ALL", 1002, {}, 1002},
      {"a name in capitals", 1003, {}, 1003},
      {"a name with a space", 0, {{"PKEXEC_UID", "1004"}}, 1004},
      {"no such account", 4242, {}, std::nullopt},
      {"elevating id without account", 0, {{"SUDO_UID", "4242"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto got = choose_sudoers_account(c.uid, env, name_of);
    if (c.account) {
      ASSERT_TRUE(got.ok()) << c.label;
      EXPECT_EQ(*got, *c.account) << c.label;
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error(), app_error("SUDOERS_USER_INVALID", "Current Linux username is not valid for sudoers rule"))
          << c.label;
    }
  }
}

// The fragment the set-up installs for `uid` and `script`, written out.
std::string fragment_text(uid_t uid, const std::filesystem::path& script) {
  const std::string s = script.string();
  return "# This file is managed by Vesk.\n"
         "# It allows password-less mihomo TUN runtime control for the current account.\n"
         "#" +
         std::to_string(uid) + " ALL=(root) NOPASSWD: /bin/bash " + s + " -m start, /bin/bash " + s +
         " -m stop, /bin/bash " + s + " -m status\n";
}

TEST(SudoersFragment, IsThreeFixedLinesNamingTheAccountById) {
  EXPECT_EQ(sudoers_fragment(1000, "/usr/local/libexec/vesk/vesk_service.sh"),
            "# This file is managed by Vesk.\n"
            "# It allows password-less mihomo TUN runtime control for the current account.\n"
            "#1000 ALL=(root) NOPASSWD: /bin/bash /usr/local/libexec/vesk/vesk_service.sh -m start, "
            "/bin/bash /usr/local/libexec/vesk/vesk_service.sh -m stop, "
            "/bin/bash /usr/local/libexec/vesk/vesk_service.sh -m status\n");
  EXPECT_EQ(sudoers_fragment(0, "/s").substr(sudoers_fragment(0, "/s").rfind("# It")),
            "# It allows password-less mihomo TUN runtime control for the current account.\n"
            "#0 ALL=(root) NOPASSWD: /bin/bash /s -m start, /bin/bash /s -m stop, /bin/bash /s -m status\n");
}

// What the service script and the application both know, each stated once
// on its side: the script, sourced (which runs no action), gives its values
// for root's account in a layout under a test root, and the package's
// helper and removal scripts carry the fragment's first line the
// application writes.
TEST(ServiceScriptFacts, TheScriptThePackageAndTheApplicationAgree) {
  TempDir root;
  const auto layout = runtime::PrivilegedLayout::under_root(root.path());
  std::filesystem::create_directories(layout.libexec_dir);
  const auto sources = std::filesystem::path(VESK_SOURCE_DIR) / "resources/linux";
  std::filesystem::copy_file(sources / "scripts/vesk_service.sh", layout.script);
  auto out = system_process_runner()->run(
      "/bin/bash", {"-c",
                    "source \"$1\" && resolve_uid 0 && resolve_account && printf '%s\\n' \"$MAX_CORE_BYTES\" "
                    "\"$EXIT_NOT_RUNNING\" \"$EXIT_FAILED\" \"$CORE\" \"$PID_FILE\" \"$DATA_DIR\"",
                    "facts", layout.script.string()});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->exit_code, 0) << out->stderr_bytes;
  const auto expected = std::to_string(runtime::MAX_CORE_BYTES) + "\n" + std::to_string(STATUS_NOT_RUNNING) + "\n" +
                        std::to_string(SCRIPT_ACTION_FAILED) + "\n" + runtime::core_file(layout, 0).string() + "\n" +
                        core_pid_file(layout, 0).string() + "\n" + script_work_dir(layout, 0)->string() + "\n";
  EXPECT_EQ(out->stdout_bytes, expected);

  const std::string fragment = sudoers_fragment(0, "/s");
  const std::string header = fragment.substr(0, fragment.find('\n'));
  for (const auto* file : {"scripts/vesk-setup", "package/sudoers-fragments.sh"}) {
    EXPECT_NE(testing::read_text(sources / file).find("'" + header + "'"), std::string::npos) << file;
  }
}

TEST(PrivilegedLayout, ProductionAndUnderRoot) {
  const auto production = runtime::PrivilegedLayout::production();
  EXPECT_EQ(production.libexec_dir, "/usr/local/libexec/vesk");
  EXPECT_EQ(production.script, "/usr/local/libexec/vesk/vesk_service.sh");
  EXPECT_EQ(production.state_dir, "/usr/local/libexec/vesk");
  EXPECT_EQ(runtime::core_file(production, 1000), "/usr/local/libexec/vesk/cores/1000/mihomo");
  EXPECT_EQ(production.sudoers_dir, "/etc/sudoers.d");
  EXPECT_EQ(runtime::sudoers_file(production, 1000), "/etc/sudoers.d/vesk-vpn-1000");
  EXPECT_EQ(runtime::legacy_sudoers_file(production), "/etc/sudoers.d/vesk-vpn");
#ifdef __APPLE__
  EXPECT_TRUE(production.elevate.empty());
  EXPECT_EQ(production.admin_group, "wheel");
#else
  EXPECT_EQ(production.elevate, std::vector<std::string>{"/usr/bin/pkexec"});
  EXPECT_EQ(production.admin_group, "root");
#endif

  const auto rooted = runtime::PrivilegedLayout::under_root("/t/r");
  EXPECT_EQ(rooted.script, "/t/r/usr/local/libexec/vesk/vesk_service.sh");
  EXPECT_EQ(runtime::core_file(rooted, 0), "/t/r/usr/local/libexec/vesk/cores/0/mihomo");
  EXPECT_EQ(runtime::sudoers_file(rooted, 0), "/t/r/etc/sudoers.d/vesk-vpn-0");
  EXPECT_TRUE(rooted.elevate.empty());
  EXPECT_EQ(rooted.sudo, "/usr/bin/sudo");
  EXPECT_EQ(rooted.visudo, "/usr/sbin/visudo");
  EXPECT_EQ(rooted.admin_group, production.admin_group);
  EXPECT_EQ(production.system_root, "");
  EXPECT_EQ(rooted.system_root, "/t/r");
  EXPECT_EQ(production.mktemp, "/usr/bin/mktemp");
  EXPECT_EQ(production.noninteractive_deadline, std::chrono::milliseconds(30000));
}

TEST(ScriptCommand, QuotesTheFourWordsAndTheInstallDigest) {
  const auto layout = runtime::PrivilegedLayout::production();
  const std::string digest(64, 'a');
  struct Case {
    std::string action, sha256;
    std::optional<std::string> command;  // none: MIHOMO_CORE_SHA256_INVALID
  };
  const Case cases[] = {
      {"stop", "", "'/bin/bash' '/usr/local/libexec/vesk/vesk_service.sh' '-m' 'stop'"},
      {"status", "", "'/bin/bash' '/usr/local/libexec/vesk/vesk_service.sh' '-m' 'status'"},
      {"install", digest, "'/bin/bash' '/usr/local/libexec/vesk/vesk_service.sh' '-m' 'install' '" + digest + "'"},
      {"install", "", std::nullopt},
      {"install", std::string(63, 'a'), std::nullopt},
      {"install", std::string(65, 'a'), std::nullopt},
      {"install", std::string(64, 'A'), std::nullopt},
      {"install", std::string(63, 'a') + "g", std::nullopt},
      {"install", std::string(63, 'a') + "'", std::nullopt},
      {"start", digest, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = script_command(layout, c.action, c.sha256);
    if (c.command) {
      ASSERT_TRUE(got.ok()) << c.action << " " << c.sha256;
      EXPECT_EQ(*got, *c.command);
    } else {
      ASSERT_FALSE(got.ok()) << c.action << " " << c.sha256;
      EXPECT_EQ(got.error().code, "MIHOMO_CORE_SHA256_INVALID");
    }
  }
  auto quoted = script_command(runtime::PrivilegedLayout::under_root("/it's"), "start");
  EXPECT_EQ(*quoted, R"('/bin/bash' '/it'\''s/usr/local/libexec/vesk/vesk_service.sh' '-m' 'start')");
}

TEST(SetupChain, RootWritesTheFragmentAndTheCheckedScriptCopyAndInstallsOnlyThose) {
  auto layout = runtime::PrivilegedLayout::under_root("/tmp/it's here");
  layout.admin_group = "wheel";
  const std::string digest(64, 'd');
  const SetupRequest request{1000, 1001, "/tmp/st'g/vesk-vpn-1/vesk_service.sh", digest};
  const auto chain = setup_chain(layout, request, "ACTION");
  const std::string script = "/tmp/it'\\''s here/usr/local/libexec/vesk/vesk_service.sh";
#ifdef __APPLE__
  const std::string kReader = R"(/usr/bin/sudo -n -u '#1000' -- /bin/cat -- '/tmp/st'\''g/vesk-vpn-1/vesk_service.sh')";
#else
  const std::string kReader =
      R"(timeout 60 setpriv --reuid=1000 --regid=1001 --clear-groups --inh-caps=-all --bounding-set=-all )"
      R"(--no-new-privs -- cat -- '/tmp/st'\''g/vesk-vpn-1/vesk_service.sh')";
#endif
  EXPECT_EQ(
      chain,
      std::string(R"(set -euo pipefail && umask 077 && PATH=/usr/bin:/bin:/usr/sbin:/sbin && )"
                  R"('/usr/bin/install' -d -o root -g wheel -m 755 '/tmp/it'\''s here/usr/local/libexec/vesk' && )"
                  R"x(R="$('/usr/bin/mktemp' -d '/tmp/it'\''s here/usr/local/libexec/vesk/.setup.XXXXXXXX')" && )x"
                  R"(trap 'rm -rf -- "$R"' EXIT && )") +
          kReader +
          R"( | head -c 1048577 >"$R"/vesk_service.sh && )"
          R"x({ [ "$(sha256sum <"$R"/vesk_service.sh)" = ')x" +
          digest +
          R"x(  -' ] || { echo 'vesk set-up: the staged service script is not the one approved' >&2; false; }; } && )x"
          R"(printf '%s\n' '# This file is managed by Vesk.' )"
          R"('# It allows password-less mihomo TUN runtime control for the current account.' )"
          R"('#1000 ALL=(root) NOPASSWD: /bin/bash )" +
          script + " -m start, /bin/bash " + script + " -m stop, /bin/bash " + script +
          R"( -m status' >"$R"/vesk-vpn-1000 && )"
          R"('/usr/bin/install' -d -o root -g wheel -m 755 '/tmp/it'\''s here/etc/sudoers.d' && )"
          R"('/usr/sbin/visudo' -c -f "$R"/vesk-vpn-1000 && )"
          R"('/usr/bin/install' -o root -g wheel -m 755 "$R"/vesk_service.sh )"
          R"('/tmp/it'\''s here/usr/local/libexec/vesk/vesk_service.sh' && )"
          R"('/usr/bin/install' -o root -g wheel -m 440 "$R"/vesk-vpn-1000 '/tmp/it'\''s here/etc/sudoers.d/vesk-vpn-1000' && )"
          R"({ ! grep -qsE '^#1000 ALL=' '/tmp/it'\''s here/etc/sudoers.d/vesk-vpn' )"
          R"(|| rm -f -- '/tmp/it'\''s here/etc/sudoers.d/vesk-vpn'; } && )"
          R"(ACTION)");
}

TEST(AppleScript, DoublesBackslashesBeforeEscapingQuotes) {
  struct Case {
    std::string text, escaped;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {R"(a\b)", R"(a\\b)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {R"(\")", R"(\\\")"},
      {R"('it'\''s')", R"('it'\\''s')"},
  };
  for (const auto& c : cases) EXPECT_EQ(macos::applescript_escape(c.text), c.escaped) << c.text;

  EXPECT_EQ(macos::applescript_statement(R"(echo 'it'\''s' "x")"),
            R"(do shell script "echo 'it'\\''s' \"x\"" with administrator privileges with prompt "Vesk TUN")");
}

TEST(AdminCommand, OsascriptOrTheElevatedShell) {
  auto layout = runtime::PrivilegedLayout::production();
  layout.elevate = {"/usr/bin/pkexec"};
  EXPECT_EQ(elevated_shell_command(layout, "a && 'b'"),
            (AdminCommand{"/usr/bin/pkexec", {"/bin/bash", "-c", "a && 'b'"}}));
  layout.elevate.clear();
  EXPECT_EQ(elevated_shell_command(layout, "a && 'b'"), (AdminCommand{"/bin/bash", {"-c", "a && 'b'"}}));
  EXPECT_EQ(
      macos::osascript_command(layout, R"(x "y")"),
      (AdminCommand{"/usr/bin/osascript",
                    {"-e", R"(do shell script "x \"y\"" with administrator privileges with prompt "Vesk TUN")"}}));
#ifdef __APPLE__
  EXPECT_EQ(admin_command(layout, "c").program, "/usr/bin/osascript");
#else
  EXPECT_EQ(admin_command(layout, "c"), elevated_shell_command(layout, "c"));
#endif
}

// ---------------------------------------------------------------------------
// The process runner

TEST(SystemProcessRunner, CollectsBothLargeOutputsAndTheExitCode) {
  auto runner = system_process_runner();
  // More than a pipe holds on both streams, interleaved: a runner reading
  // one stream to its end first would block the child forever.
  auto out = runner->run("/bin/sh", {"-c",
                                     "i=0; while [ $i -lt 3000 ]; do echo out-line-$i; echo err-line-$i >&2; "
                                     "i=$((i+1)); done; exit 7"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->exit_code, 7);
  EXPECT_EQ(std::count(out->stdout_bytes.begin(), out->stdout_bytes.end(), '\n'), 3000);
  EXPECT_EQ(std::count(out->stderr_bytes.begin(), out->stderr_bytes.end(), '\n'), 3000);
  EXPECT_EQ(out->stdout_bytes.substr(0, 11), "out-line-0\n");
  EXPECT_NE(out->stderr_bytes.find("err-line-2999\n"), std::string::npos);
}

TEST(SystemProcessRunner, InputIsEmptySignalsGiveNoCodeAndMissingProgramsFailToStart) {
  auto runner = system_process_runner();
  auto cat = runner->run("/bin/cat", {});
  ASSERT_TRUE(cat.ok());
  EXPECT_EQ(cat->exit_code, 0);
  EXPECT_EQ(cat->stdout_bytes, "");

  auto killed = runner->run("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exit_code, std::nullopt);

  auto missing = runner->run("/nonexistent/program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Past its deadline the child's whole process group is ended, also what
// ignores the request to end and still holds the outputs open.
TEST(SystemProcessRunner, EndsTheChildsGroupAtItsDeadline) {
  auto runner = system_process_runner();
  // The grandchild ignores SIGTERM, prints its pid and blocks, so only the
  // deadline ends it. A deadline that came before the pid was printed (a busy
  // machine) says nothing about the grandchild: the run is made again with a
  // longer one.
  std::string printed;
  for (auto deadline = 100ms; printed.empty() && deadline <= 25600ms; deadline *= 4) {
    auto out = runner->run("/bin/sh", {"-c", "/bin/sh -c 'trap \"\" TERM; echo $$; exec sleep 1000' & wait"},
                           RunOptions{deadline});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(out->timed_out) << deadline.count();
    EXPECT_EQ(out->exit_code, std::nullopt) << deadline.count();
    if (out->stdout_bytes.ends_with('\n')) printed = out->stdout_bytes;
  }
  ASSERT_FALSE(printed.empty()) << "no run lasted until the grandchild printed its pid";
  const pid_t grandchild = static_cast<pid_t>(std::stol(printed));
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    gone = text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << grandchild;

  auto quick = runner->run("/bin/sh", {"-c", "echo done"}, RunOptions{std::chrono::milliseconds(30000)});
  ASSERT_TRUE(quick.ok());
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->exit_code, 0);
  EXPECT_EQ(quick->stdout_bytes, "done\n");
}

// ---------------------------------------------------------------------------
// Routes, against a recording runner

using Call = RecordingRunner::Call;

class RuntimeRoutes : public ::testing::Test {
 protected:
  RuntimeRoutes() {
    layout_ = runtime::PrivilegedLayout::under_root(system_root_.path());
    layout_.elevate = {"/usr/bin/pkexec"};
    layout_.temp_dir = temp_.path();
    admin_program_ = admin_command(layout_, "").program;
    shipped_ = resources_.path() / "linux" / "scripts" / "vesk_service.sh";
    testing::write_text(shipped_, "# the shipped script\n");
    auto& env = t_.app->env();
    env.privileged_layout = layout_;
    env.process_runner = runner_;
    env.resource_dir = [this]() -> Expected<std::filesystem::path, std::string> { return resources_.path(); };
    // The data directory the script reads for this account, with a config.
    work_dir_ = *script_work_dir(layout_, ::getuid());
    t_.t.data_dir = work_dir_.parent_path();
    testing::write_text(work_dir_ / "config.yaml", "mixed-port: 7890\n");
  }

  App& app() { return *t_.app; }

  Call sudo_call(const std::string& action) const {
    return {"/usr/bin/sudo", {"-n", "/bin/bash", util::path_to_string(layout_.script), "-m", action}};
  }

  // Records, while the administrator command runs, what was staged for it.
  void record_staging(RecordingRunner::Reply reply = {}) {
    reply.on_run = [this](const Call& call) {
      const auto entries = testing::list_dir(temp_.path());
      ASSERT_EQ(entries.size(), 1u);
      ASSERT_EQ(entries[0].rfind("vesk-vpn-", 0), 0u) << entries[0];
      const auto dir = temp_.path() / entries[0];
      staged_mode_ = testing::mode_of(dir);
      staged_files_ = testing::list_dir(dir);
      staged_script_ = testing::read_text(dir / "vesk_service.sh");
      staged_dir_ = dir;
      admin_call_ = call;
    };
    runner_->script(admin_program_, std::move(reply));
  }

  // The administrator command the set-up should have run for `action_command`.
  Call expected_admin_call(const std::string& action_command) const {
    const uid_t uid = *current_sudoers_account();
    // SHA-256 of "# the shipped script\n".
    const SetupRequest request{uid, *user_group_of(uid), staged_dir_ / "vesk_service.sh",
                               "e9ba497bea32e99dc172ac1bdb9c14a362d3977e17e01d24500499ed6321acc7"};
    auto command = admin_command(layout_, setup_chain(layout_, request, action_command));
    return {command.program, command.args};
  }

  void expect_staged_for(const std::string& action_command) {
    EXPECT_EQ(staged_mode_, 0700u);
    EXPECT_EQ(staged_files_, (std::vector<std::string>{"vesk_service.sh"}));
    EXPECT_EQ(staged_script_, "# the shipped script\n");
    EXPECT_EQ(admin_call_, expected_admin_call(action_command));
    EXPECT_TRUE(testing::list_dir(temp_.path()).empty()) << "staging directory left behind";
  }

  testing::TestApp t_;
  TempDir system_root_, resources_, temp_;
  runtime::PrivilegedLayout layout_;
  std::string admin_program_;
  std::filesystem::path shipped_, work_dir_;
  std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
  ServiceScriptRuntime runtime_;

  unsigned staged_mode_ = 0;
  std::vector<std::string> staged_files_;
  std::string staged_script_;
  std::filesystem::path staged_dir_;
  Call admin_call_;
};

TEST_F(RuntimeRoutes, StartThroughSudoNeedsNoSetUp) {
  ASSERT_TRUE(runtime_.start(app()).ok());
  EXPECT_EQ(runner_->calls(), std::vector<Call>{sudo_call("start")});
}

TEST_F(RuntimeRoutes, StartFallsBackToTheSetUpWhenSudoWantsAPassword) {
  runner_->script("/usr/bin/sudo", {1, "", "sudo: a password is required\n", std::nullopt, {}});
  record_staging();
  ASSERT_TRUE(runtime_.start(app()).ok());
  ASSERT_EQ(runner_->calls().size(), 2u);
  EXPECT_EQ(runner_->calls()[0], sudo_call("start"));
  EXPECT_EQ(admin_call_.program, "/usr/bin/pkexec");
  expect_staged_for(*script_command(layout_, "start"));
}

TEST_F(RuntimeRoutes, SudoRunsWithinTheDeadlineAndThePromptWithoutOne) {
  runner_->script("/usr/bin/sudo", {1, "", "", std::nullopt, {}});
  record_staging();
  ASSERT_TRUE(runtime_.start(app()).ok());
  EXPECT_EQ(runner_->deadlines(),
            (std::vector<std::optional<std::chrono::milliseconds>>{std::chrono::milliseconds(30000), std::nullopt}));
}

TEST_F(RuntimeRoutes, SudoPastItsDeadlineIsAnErrorAndOpensNoPrompt) {
  RecordingRunner::Reply hung{std::nullopt, "", "", std::nullopt, {}};
  hung.timed_out = true;
  runner_->script("/usr/bin/sudo", hung);
  auto status = [&]() -> Result<void> {
    VESK_TRY_VOID(runtime_.status(app()));
    return {};
  };
  const std::pair<const char*, std::function<Result<void>()>> actions[] = {
      {"start", [&] { return runtime_.start(app()); }},
      {"stop", [&] { return runtime_.stop(app()); }},
      {"status", status},
  };
  for (const auto& [action, run] : actions) {
    auto done = run();
    ASSERT_FALSE(done.ok()) << action;
    EXPECT_EQ(
        done.error(),
        app_error("PRIVILEGED_COMMAND_FAILED", "The privileged command did not finish within 30000 ms and was ended",
                  nlohmann::json{{"args", sudo_call(action).args}, {"command", "/usr/bin/sudo"}, {"timeoutMs", 30000}}))
        << action;
  }
  EXPECT_EQ(runner_->calls(), (std::vector<Call>{sudo_call("start"), sudo_call("stop"), sudo_call("status")}));
}

// The script ran its action and says why it failed (exit 4): start and stop
// fail with that reason and open no prompt, which would only run the same
// action again; a failed "status" is no answer about the core, as before.
TEST_F(RuntimeRoutes, AnActionTheScriptSaysFailedIsAnErrorWithItsReasonAndOpensNoPrompt) {
  const std::string reason =
      "vesk_service: systemd did not start the core: Failed to start transient service unit: Transport endpoint is "
      "not connected";
  runner_->script("/usr/bin/sudo", {4, "", reason + "\n", std::nullopt, {}});
  const std::pair<const char*, std::function<Result<void>()>> actions[] = {
      {"start", [&] { return runtime_.start(app()); }},
      {"stop", [&] { return runtime_.stop(app()); }},
  };
  for (const auto& [action, run] : actions) {
    auto done = run();
    ASSERT_FALSE(done.ok()) << action;
    EXPECT_EQ(
        done.error(),
        app_error(
            "PRIVILEGED_COMMAND_FAILED", std::string("The privileged runtime's ") + action + " failed: " + reason,
            nlohmann::json{
                {"args", sudo_call(action).args}, {"command", "/usr/bin/sudo"}, {"status", 4}, {"stderr", reason}}))
        << action;
  }
  auto status = runtime_.status(app());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, std::nullopt) << "no pid file: nothing was ever started";
  EXPECT_EQ(runner_->calls(), (std::vector<Call>{sudo_call("start"), sudo_call("stop"), sudo_call("status")}));
}

// The stores elsewhere (XDG_DATA_HOME set away from ~/.local/share) and the
// core's directory where the script reads it: installing and connecting go
// through; the directory check guards only the core's directory.
TEST_F(RuntimeRoutes, StoresElsewhereAndTheCoreDirectoryTheScriptReadsGoThrough) {
  t_.t.data_dir = temp_.path() / "xdg" / "app.vesk.client";
  app().env().core_dir = [this]() -> Expected<std::filesystem::path, std::string> { return work_dir_; };
  EXPECT_EQ(*vpn_process::mihomo_work_dir(app()), work_dir_);
  auto started = runtime_.start(app());
  EXPECT_TRUE(started.ok()) << state::debug_string(started.error());
  record_staging();
  auto installed = runtime_.install(app(), std::string(64, 'e'));
  EXPECT_TRUE(installed.ok()) << state::debug_string(installed.error());
  EXPECT_EQ(runner_->calls().size(), 2u);

  // A core directory that resolves to nothing fails before any command runs.
  app().env().core_dir = []() -> Expected<std::filesystem::path, std::string> { return std::string("no home"); };
  auto unresolved = runtime_.start(app());
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error(),
            app_error("MIHOMO_WORK_DIR_UNAVAILABLE", "Failed to resolve app data directory for mihomo",
                      nlohmann::json{{"reason", "no home"}}));
  EXPECT_EQ(runner_->calls().size(), 2u);
}

// Sets an environment variable for the life of the value, then restores it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The production environment under an XDG_DATA_HOME (and a HOME) elsewhere:
// the stores follow XDG_DATA_HOME, the core's directory stays in the
// account database's home, where the script reads it. Nothing is created
// in that home.
TEST(CoreDirectory, StaysWhereTheScriptReadsItWhateverXdgDataHomeSays) {
  TempDir elsewhere;
  ScopedVariable data_home("XDG_DATA_HOME", (elsewhere.path() / "xdg").string());
  ScopedVariable home("HOME", (elsewhere.path() / "home").string());
  const Environment production = production_environment();
  testing::TestApp t;
  auto& env = t.app->env();
  env.data_dir = production.data_dir;
  env.core_dir = production.core_dir;
  // The system's own paths, under the root directory.
  env.privileged_layout = runtime::PrivilegedLayout::under_root("/");

  const auto account_home = user_home_of(::getuid());
  ASSERT_TRUE(account_home);
  const auto core_dir = *account_home / ".local" / "share" / "app.vesk.client" / "mihomo";
  EXPECT_EQ(*env.data_dir(), elsewhere.path() / "xdg" / "app.vesk.client");
  EXPECT_EQ(*vpn_process::mihomo_work_dir(*t.app), core_dir);
  EXPECT_EQ(core_dir_of_home("/home/u"), "/home/u/.local/share/app.vesk.client/mihomo");
  auto checked = check_script_reads_work_dir(*t.app);
  EXPECT_TRUE(checked.ok()) << state::debug_string(checked.error());

  settings::UserSettings saved;
  saved.theme = settings::AppTheme::Dark;
  ASSERT_TRUE(settings::save(env, saved).ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(elsewhere.path() / "xdg" / "app.vesk.client" / "settings.json"));
}

TEST_F(RuntimeRoutes, ADataDirectoryTheScriptDoesNotReadFailsAtOnce) {
  const auto elsewhere = temp_.path() / "xdg" / "app.vesk.client";
  t_.t.data_dir = elsewhere;
  testing::write_text(elsewhere / "mihomo" / "config.yaml", "mixed-port: 7890\n");
  const std::string ours = elsewhere.string();
  const std::string theirs = work_dir_.parent_path().string();
  const AppError expected = app_error("PRIVILEGED_DATA_DIR_MISMATCH",
                                      "The privileged runtime reads its configuration from " + theirs +
                                          ", not from the application's core directory " + ours,
                                      nlohmann::json{{"dataDir", ours}, {"runtimeDataDir", theirs}});
  auto started = runtime_.start(app());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), expected);
  auto installed = runtime_.install(app(), std::string(64, 'e'));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), expected);
  EXPECT_TRUE(runner_->calls().empty()) << "no script and no prompt";

  // The same directory reached through a link is the one the script reads.
  t_.t.data_dir = temp_.path() / "linked";
  std::filesystem::create_directory_symlink(work_dir_.parent_path(), t_.t.data_dir);
  EXPECT_TRUE(runtime_.start(app()).ok());
}

// The directory the script reads is absolute from any working directory: the
// account's home itself with the production layout (empty system root), that
// home under the root of a test layout. A relative answer would still name the
// right place from "/", so every case runs from three directories; from the
// home, the production check would refuse the home's own data directory.
TEST(ScriptWorkDir, IsAbsoluteFromAnyWorkingDirectory) {
  const auto home = user_home_of(::getuid());
  ASSERT_TRUE(home);
  TempDir root, elsewhere;
  const auto data = std::filesystem::path(".local") / "share" / "app.vesk.client" / "mihomo";
  struct Case {
    const char* label;
    runtime::PrivilegedLayout layout;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"production", runtime::PrivilegedLayout::production(), *home / data},
      {"under a root", runtime::PrivilegedLayout::under_root(root.path()), root.path() / home->relative_path() / data},
  };
  struct RestoreCwd {
    std::filesystem::path before = std::filesystem::current_path();
    ~RestoreCwd() { std::filesystem::current_path(before); }
  } restore;
  testing::TestApp t;
  for (const auto& cwd : {elsewhere.path(), *home, std::filesystem::path("/")}) {
    std::filesystem::current_path(cwd);
    for (const auto& c : cases) {
      const auto where = std::string(c.label) + " from " + cwd.string();
      auto dir = script_work_dir(c.layout, ::getuid());
      ASSERT_TRUE(dir) << where;
      EXPECT_EQ(*dir, c.expected) << where;
      // What the application checks before a start or an install, with its
      // data directory where the script reads it; nothing is created.
      t.app->env().privileged_layout = c.layout;
      t.t.data_dir = c.expected.parent_path();
      auto checked = check_script_reads_work_dir(*t.app);
      EXPECT_TRUE(checked.ok()) << where << ": " << checked.error();
    }
  }
}

TEST_F(RuntimeRoutes, AConfigThatIsNoPlainFileOfSaneSizeIsRefusedWithoutReadingIt) {
  const auto config = work_dir_ / "config.yaml";
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"a FIFO no one writes to", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); },
       "The mihomo config file is not a regular file"},
      {"a sparse file of 64 GiB",
       [&] {
         testing::write_text(config, "");
         std::filesystem::resize_file(config, 64ull << 30);
       },
       "The mihomo config file is larger than 16777216 bytes"},
      {"a directory", [&] { std::filesystem::create_directory(config); },
       "The mihomo config file is not a regular file"},
      {"a link", [&] { std::filesystem::create_symlink("/etc/hostname", config); },
       "The mihomo config file cannot be opened"},
      {"missing", [] {}, "The mihomo config file cannot be opened"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(config);
    c.arrange();
    auto started = runtime_.start(app());
    ASSERT_FALSE(started.ok()) << c.label;
    EXPECT_EQ(started.error().code, "MIHOMO_CONFIG_REFUSED") << c.label;
    EXPECT_EQ(started.error().message, c.message) << c.label;
    EXPECT_EQ((*started.error().details)["path"], config.string()) << c.label;
  }
  EXPECT_TRUE(runner_->calls().empty());
  EXPECT_EQ(testing::list_dir(work_dir_), std::vector<std::string>{}) << "nothing copied beside it";

  testing::write_text(config, std::string(MAX_CONFIG_BYTES, 'x'));
  EXPECT_TRUE(runtime_.start(app()).ok()) << "exactly the limit passes";
}

TEST_F(RuntimeRoutes, SudoThatCannotStartIsReturnedWithoutPrompt) {
  runner_->script("/usr/bin/sudo", {0, "", "", "No such file or directory (os error 2)", {}});
  auto started = runtime_.start(app());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), app_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command",
                                       nlohmann::json{{"args", sudo_call("start").args},
                                                      {"command", "/usr/bin/sudo"},
                                                      {"reason", "No such file or directory (os error 2)"}}));
  EXPECT_EQ(runner_->calls().size(), 1u);
  auto status = runtime_.status(app());
  EXPECT_EQ(status.error().code, "PRIVILEGED_COMMAND_FAILED");
}

TEST_F(RuntimeRoutes, InstallAlwaysRunsTheSetUpWithTheDigest) {
  const std::string digest(64, 'e');
  record_staging();
  ASSERT_TRUE(runtime_.install(app(), digest).ok());
  EXPECT_EQ(runner_->calls().size(), 1u);
  expect_staged_for(*script_command(layout_, "install", digest));

  auto bad = runtime_.install(app(), "E" + std::string(63, 'e'));
  EXPECT_EQ(bad.error().code, "MIHOMO_CORE_SHA256_INVALID");
  EXPECT_EQ(runner_->calls().size(), 1u);
}

// The script's own answers are 0 (runs) and 3 (does not run); sudo's
// refusal (1, "a password is required") or a failing script is neither, and
// once a core of the account was started never reads as disconnected.
TEST_F(RuntimeRoutes, StatusMapsTheScriptsAnswersAndRunsNothingWhileActive) {
  const state::VpnStatusSnapshot unknown{
      state::VpnState::Error,
      "The Linux privileged runtime did not answer its status; connecting runs the administrator set-up again",
      std::nullopt};
  struct Case {
    std::optional<int> exit_code;
    std::string stderr_text;
    std::optional<state::VpnStatusSnapshot> status;
  };
  const Case cases[] = {
      {0, "", state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt}},
      {3, "", std::nullopt},
      {1, "sudo: a password is required\n", unknown},
      {1, "vesk_service: no account for user id 4242\n", unknown},
      {2, "usage\n", unknown},
      {std::nullopt, "", unknown},
  };
  // A core of this account was started: its pid file is there.
  const auto pid_file = core_pid_file(layout_, app().env().account_uid);
  EXPECT_EQ(pid_file, layout_.libexec_dir / "run" / (std::to_string(app().env().account_uid) + ".pid"));
  testing::write_text(pid_file, "4242 0\n");
  for (const auto& c : cases) {
    runner_->script("/usr/bin/sudo", {c.exit_code, "", c.stderr_text, std::nullopt, {}});
    auto status = runtime_.status(app());
    ASSERT_TRUE(status.ok()) << c.stderr_text;
    EXPECT_EQ(*status, c.status) << c.stderr_text;
  }
  // None ever was (as before the first set-up): a refusal is no unknown core.
  std::filesystem::remove(pid_file);
  runner_->script("/usr/bin/sudo", {1, "", "sudo: a password is required\n", std::nullopt, {}});
  auto never_started = runtime_.status(app());
  ASSERT_TRUE(never_started.ok());
  EXPECT_EQ(*never_started, std::nullopt);
  EXPECT_EQ(runner_->calls(), std::vector<Call>(std::size(cases) + 1, sudo_call("status")));

  app().state().runtime_active = true;
  auto active = runtime_.status(app());
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(*active, std::nullopt);
  EXPECT_EQ(runner_->calls().size(), std::size(cases) + 1);
}

TEST_F(RuntimeRoutes, StopClearsTheFlagAndStoresDisconnected) {
  auto& state = app().state();
  state.runtime_active = true;
  (void)state.vpn_status.with([](state::VpnStatusSnapshot& s) { s = {state::VpnState::Connected, "detail", 42}; });
  (void)state.traffic_snapshot.with([](state::TrafficSnapshot& s) { s = {10, 20, 1}; });

  ASSERT_TRUE(runtime_.stop(app()).ok());
  EXPECT_FALSE(state.runtime_active);
  EXPECT_EQ(*state.vpn_status.with([](auto& s) { return s; }), state::VpnStatusSnapshot{});
  auto traffic = *state.traffic_snapshot.with([](auto& s) { return s; });
  EXPECT_EQ(traffic.upload_total, 0u);
  EXPECT_EQ(traffic.download_total, 0u);
  EXPECT_EQ(runner_->calls(), std::vector<Call>{sudo_call("stop")});
  EXPECT_TRUE(t_.shell->events().empty());
}

// The administrator command dismissed, ended by a signal, or not started at
// all: the stop fails with what happened, the flag and the stored status
// stay, and the staging directory is gone.
TEST_F(RuntimeRoutes, AFailedAdminCommandFailsStopAndChangesNothing) {
  auto& state = app().state();
  const state::VpnStatusSnapshot connected{state::VpnState::Connected, std::nullopt, 42};
  using Reply = RecordingRunner::Reply;
  struct Case {
    const char* label;
    Reply reply;
    std::string message;
    nlohmann::json details;  // besides "args" and "command"
    std::string log;
  };
  const Case cases[] = {
      {"dismissed", Reply{126, " out \n", "\nNot authorized\n", std::nullopt, {}},
       "Linux privileged runtime command failed",
       nlohmann::json{{"status", 126}, {"stderr", "Not authorized"}, {"stdout", "out"}},
       "error [linux-runtime] privileged bootstrap failed status=Some(126) stdout=out stderr=Not authorized\n"},
      {"ended by a signal", Reply{std::nullopt, "", "", std::nullopt, {}}, "Linux privileged runtime command failed",
       nlohmann::json{{"status", nullptr}, {"stderr", ""}, {"stdout", ""}},
       "error [linux-runtime] privileged bootstrap failed status=None stdout= stderr=\n"},
      {"cannot start", Reply{0, "", "", "Permission denied (os error 13)", {}},
       "Failed to run Linux privileged bootstrap command",
       nlohmann::json{{"reason", "Permission denied (os error 13)"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    runner_ = std::make_shared<RecordingRunner>();
    app().env().process_runner = runner_;
    state.runtime_active = true;
    (void)state.vpn_status.with([&](state::VpnStatusSnapshot& s) { s = connected; });
    runner_->script("/usr/bin/sudo", {1, "", "", std::nullopt, {}});
    record_staging(c.reply);
    testing::CapturedLog log("vesk::platform::service");

    auto stopped = runtime_.stop(app());
    ASSERT_FALSE(stopped.ok());
    nlohmann::json details = c.details;
    details["args"] = admin_call_.args;
    details["command"] = "/usr/bin/pkexec";
    EXPECT_EQ(stopped.error(), app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", c.message, details));
    EXPECT_EQ(log.text(), c.log);
    EXPECT_TRUE(state.runtime_active);
    EXPECT_EQ(*state.vpn_status.with([](auto& s) { return s; }), connected);
    EXPECT_EQ(runner_->calls().size(), 2u);
    expect_staged_for(*script_command(layout_, "stop"));
  }
}

TEST_F(RuntimeRoutes, ShippedScriptFromTheSecondPlace) {
  std::filesystem::remove_all(resources_.path() / "linux");
  testing::write_text(resources_.path() / "resources" / "linux" / "scripts" / "vesk_service.sh", "# second\n");
  record_staging();
  ASSERT_TRUE(run_runtime_with_sudo(app(), "status").ok());
  EXPECT_EQ(staged_script_, "# second\n");
}

TEST_F(RuntimeRoutes, EarlyFailuresRunNothingAndLeaveNoStagingDirectory) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string code, message;
  };
  const Case cases[] = {
      {"no resource directory",
       [&] {
         app().env().resource_dir = []() -> Expected<std::filesystem::path, std::string> { return std::string("x"); };
       },
       "MAC_RUNTIME_SCRIPT_NOT_FOUND", "Cannot locate Linux runtime setup script"},
      {"no shipped script", [&] { std::filesystem::remove(shipped_); }, "MAC_RUNTIME_SCRIPT_NOT_FOUND",
       "Cannot locate Linux runtime setup script"},
      {"temporary directory is a file",
       [&] {
         testing::write_text(temp_.path() / "file", "");
         app().env().privileged_layout.temp_dir = temp_.path() / "file";
       },
       "SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to prepare Linux privileged bootstrap temp directory"},
      {"shipped script cannot be copied",
       [&] {
         std::filesystem::remove(shipped_);
         std::filesystem::create_directories(shipped_);
       },
       "SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to stage Linux privileged helper"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(shipped_);
    testing::write_text(shipped_, "# the shipped script\n");
    std::filesystem::remove(temp_.path() / "file");
    app().env().privileged_layout = layout_;
    app().env().resource_dir = [this]() -> Expected<std::filesystem::path, std::string> { return resources_.path(); };
    c.arrange();
    auto done = run_runtime_with_sudo(app(), "start");
    ASSERT_FALSE(done.ok()) << c.label;
    EXPECT_EQ(done.error().code, c.code) << c.label;
    EXPECT_EQ(done.error().message, c.message) << c.label;
    EXPECT_TRUE(runner_->calls().empty()) << c.label;
    auto left = testing::list_dir(temp_.path());
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& n) {
      return n.rfind("vesk-vpn-", 0) == 0;
    })) << c.label;
  }
}

// The set-up stops before the prompt: the staged script cannot be written,
// or the account it would name has no entry any more. What was staged goes
// with the staging directory and nothing runs.
TEST_F(RuntimeRoutes, FailuresAfterStagingRemoveTheStagedScriptAndRunNothing) {
  const std::optional<std::string> sudo_uid =
      std::getenv("SUDO_UID") != nullptr ? std::optional<std::string>(std::getenv("SUDO_UID")) : std::nullopt;
  rlimit file_size{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &file_size), 0);
  auto restore = [&] {
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &file_size), 0);
    ::signal(SIGXFSZ, SIG_DFL);
    if (sudo_uid) {
      ::setenv("SUDO_UID", sudo_uid->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
  };
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string code, message;
    std::optional<std::string> reason;  // none: no details
    bool needs_root = false;            // SUDO_UID counts only for root
  };
  const Case cases[] = {
      {"the elevating account has no entry", [] { ::setenv("SUDO_UID", "4242424", 1); }, "SUDOERS_USER_INVALID",
       "Current Linux username is not valid for sudoers rule", std::nullopt, true},
      // The shipped script (21 bytes) does not fit under the limit.
      {"the script cannot be staged",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit small{8, file_size.rlim_max};  // the soft limit only, so it can be raised again
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
       },
       "SUDO_PROMPT_BOOTSTRAP_FAILED", "Failed to stage Linux privileged helper", "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    c.arrange();
    auto done = run_runtime_with_sudo(app(), "start");
    restore();
    ASSERT_FALSE(done.ok()) << c.label;
    EXPECT_EQ(done.error().code, c.code) << c.label;
    EXPECT_EQ(done.error().message, c.message) << c.label;
    if (c.reason) {
      ASSERT_TRUE(done.error().details) << c.label;
      const auto& details = *done.error().details;
      EXPECT_EQ(details["reason"], *c.reason) << c.label;
      // "<temp>/vesk-vpn-XXXXXX/vesk_service.sh"
      const std::string path = details["path"];
      const std::string prefix = temp_.path().string() + "/vesk-vpn-";
      EXPECT_EQ(path.substr(0, prefix.size()), prefix) << path;
      EXPECT_EQ(path.substr(prefix.size() + 6), "/vesk_service.sh") << path;
      EXPECT_EQ(details["source"], shipped_.string());
      EXPECT_EQ(details.size(), 3u) << details.dump();
    } else {
      EXPECT_FALSE(done.error().details) << c.label;
    }
    EXPECT_TRUE(runner_->calls().empty()) << c.label;
    EXPECT_EQ(testing::list_dir(temp_.path()), std::vector<std::string>{}) << c.label;
    EXPECT_FALSE(std::filesystem::exists(layout_.script)) << c.label;
    EXPECT_TRUE(testing::list_dir(layout_.sudoers_dir).empty()) << c.label;
  }
}

// ---------------------------------------------------------------------------
// The real chain and service script, as root under a temporary root

uid_t owner_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

std::filesystem::path home_of(uid_t uid) {
  passwd entry{}, *found = nullptr;
  char buffer[16384];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return {};
  return found->pw_dir;
}

// A file of /proc, or nothing once its process is gone (reading the file
// of a process that ends meanwhile fails, which a stream would throw).
std::string proc_text(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Gone, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
  const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// The processes, zombies left out, whose command line names `program`.
std::vector<pid_t> live_processes_running(const std::filesystem::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = proc_text(entry.path() / "cmdline");
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (text.find(program.string()) != std::string::npos && !process_gone(pid)) found.push_back(pid);
  }
  return found;
}

// The directory of the cgroup process `pid` runs in, when it is not the
// cgroup v2 root (the script's own for the core, where it could make one).
std::optional<std::filesystem::path> cgroup_of(pid_t pid) {
  std::string mount;
  std::istringstream mounts(testing::read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() > 4 && dash != fields.end() && dash + 1 != fields.end() && dash[1] == "cgroup2") {
      mount = fields[4];
      break;
    }
  }
  std::istringstream lines(proc_text("/proc/" + std::to_string(pid) + "/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::", 0) != 0 || mount.empty()) continue;
    const std::string path = line.substr(3);
    if (path == "/" || path.find("/vesk") == std::string::npos) return std::nullopt;
    return std::filesystem::path(mount + path);
  }
  return std::nullopt;
}

// Whether the core answers GET /version with `secret`, waiting for it to
// come up for at most a few seconds.
bool core_answers(int port, const std::string& secret) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1s);
  client.set_read_timeout(2s);
  for (int i = 0; i < 100; ++i) {
    auto reply = client.Get("/version", {{"Authorization", "Bearer " + secret}});
    if (reply && reply->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class RealRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!std::filesystem::exists("/usr/sbin/visudo") || !std::filesystem::exists("/usr/bin/sudo")) {
      GTEST_SKIP() << "needs sudo and visudo";
    }
    // Accounts other than root traverse the temporary root to their homes.
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    layout_ = runtime::PrivilegedLayout::under_root(root_.path());
    layout_.temp_dir = temp_.path();
    auto& env = t_.app->env();
    env.privileged_layout = layout_;
    env.process_runner = system_process_runner();
    env.resource_dir = []() -> Expected<std::filesystem::path, std::string> {
      return std::filesystem::path(VESK_SOURCE_DIR);
    };
    // sudo -n names the caller, root, in SUDO_UID; the script reads that
    // account's home from the account database.
    data_dir_ = root_.path() / home_of(0).relative_path() / ".local/share/app.vesk.client/mihomo";
    t_.t.data_dir = data_dir_.parent_path();
  }

  // No core outlives the test, whatever failed: the script stops it, and
  // every core the test has seen is killed if it still runs.
  void TearDown() override {
    if (::geteuid() != 0) return;
    for (uid_t uid : uids_) {
      core_pid(uid);
      (void)script({"-m", "stop"}, uid);
    }
    for (pid_t pid : seen_) {
      if (!process_gone(pid)) ::kill(pid, SIGKILL);
    }
    control_api::set_core_account(::getuid());
  }

  App& app() { return *t_.app; }

  // The script, and the fake core of each account the test uses, in place
  // as the set-up and "install" leave them.
  void install_script_and_core() {
    std::filesystem::create_directories(layout_.libexec_dir);
    std::filesystem::copy_file(shipped_script(), layout_.script);
    std::filesystem::permissions(layout_.script, std::filesystem::perms(0755));
    for (uid_t uid : uids_) install_core(layout_, uid, testing::FakeProxyCore::executable());
  }

  // `program` as the core of `uid` in `layout`, root-owned in root-owned
  // directories as "install" leaves it.
  static void install_core(const runtime::PrivilegedLayout& layout, uid_t uid, const std::filesystem::path& program) {
    const auto core = runtime::core_file(layout, uid);
    std::filesystem::create_directories(core.parent_path());
    for (auto dir = core.parent_path(); dir != layout.state_dir; dir = dir.parent_path()) {
      std::filesystem::permissions(dir, std::filesystem::perms(0755));
    }
    std::filesystem::remove(core);
    std::filesystem::copy_file(program, core);
    std::filesystem::permissions(core, std::filesystem::perms(0755));
  }

  std::filesystem::path core_of(uid_t uid) const { return runtime::core_file(layout_, uid); }

  static std::filesystem::path shipped_script() {
    return std::filesystem::path(VESK_SOURCE_DIR) / "resources/linux/scripts/vesk_service.sh";
  }

  std::filesystem::path run_dir() const { return layout_.state_dir / "run"; }
  std::filesystem::path pid_file(uid_t uid) const { return run_dir() / (std::to_string(uid) + ".pid"); }

  // The core the pid file of `uid` records.
  pid_t core_pid(uid_t uid = 0) {
    std::istringstream text(testing::read_text(pid_file(uid)));
    long pid = -1;
    if (!(text >> pid) || pid <= 0) return -1;
    seen_.push_back(static_cast<pid_t>(pid));
    return static_cast<pid_t>(pid);
  }

  // The script run directly as the chain's last command runs it, for the
  // account `uid` as sudo names it (or, with `by` "PKEXEC_UID", as pkexec
  // does).
  std::optional<int> script(const std::vector<std::string>& words, uid_t uid = 0,
                            const std::string& by = "SUDO_UID") const {
    auto out = script_output(words, uid, by);
    // What the script said, for the test's log when it did not end as asked.
    if (!out.stderr_text.empty()) std::cerr << "vesk_service.sh " << words[1] << ": " << out.stderr_text;
    return out.exit_code;
  }

  struct ScriptOutput {
    std::optional<int> exit_code;
    std::string stderr_text;
  };
  ScriptOutput script_output(const std::vector<std::string>& words, uid_t uid = 0,
                             const std::string& by = "SUDO_UID") const {
    std::vector<std::string> args{"-i", "PATH=/usr/bin:/bin", by + "=" + std::to_string(uid), "/bin/bash",
                                  util::path_to_string(layout_.script)};
    args.insert(args.end(), words.begin(), words.end());
    auto out = system_process_runner()->run("/usr/bin/env", args);
    if (!out) return {std::nullopt, out.error()};
    return {out->exit_code, out->stderr_bytes};
  }

  // The application set to connect through the real script: the real
  // privileged runtime, an account cache with `nodes` nodes ("Node 1",
  // "Node 2", ...), and a clock whose readiness pauses last until the
  // core answers (the script's start takes what it takes on a loaded
  // machine), then pass quickly.
  void connect_through_the_script(int nodes) {
    testing::prefer_unused_control_port();
    auto& env = app().env();
    auto clock = std::make_shared<testing::GatedClock>(4);
    clock->hold_when([](tasks::Clock::duration) { return true; });
    clock->release_when([this] { return control_api::control_api_version_reachable(*app().state().http_client); });
    env.clock = clock;
    env.privileged_runtime = std::make_shared<ServiceScriptRuntime>();

    nlohmann::json list = nlohmann::json::array();
    for (int id = 1; id <= nodes; ++id) {
      list.push_back({{"node_id", id},
                      {"node_name", "Node " + std::to_string(id)},
                      {"node_type", "vless"},
                      {"connect_add", "n.example"},
                      {"node_port", 443}});
    }
    nlohmann::json account{
        {"uuid", "u-1"}, {"enable", 1}, {"traffic", {{"used", 0}, {"total", 0}, {"remaining", 0}}}, {"nodes", list}};
    auto me = vesk::json::read<nodeapi::MeResponse>(account.dump());
    ASSERT_TRUE(me) << me.error();
    ASSERT_TRUE(store::write_json(env, store::ACCOUNT_CACHE_FILE, *me));
  }

  // Starts root's core through the script with a child forked as `how`
  // says (the fake core's "forkChild": "group", "ownGroup" or "ownSession")
  // and gives both once the core answers and the child has written its pid.
  void start_core_with_child(const std::string& how, pid_t& core, pid_t& child) {
    const int port = testing::unused_port();
    testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port, "s"));
    std::filesystem::create_directories(run_dir() / "0");
    std::filesystem::remove(run_dir() / "0" / "child.pid");
    testing::write_text(run_dir() / "0" / "fake-core-knobs.json", R"({"forkChild": ")" + how + "\"}");
    ASSERT_EQ(script({"-m", "start"}), 0);
    core = core_pid();
    ASSERT_TRUE(core_answers(port, "s"));
    std::string written;
    for (int i = 0; i < 250 && written.find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
      written = testing::read_text(run_dir() / "0" / "child.pid");
    }
    ASSERT_NE(written.find('\n'), std::string::npos) << "the child wrote its pid";
    child = static_cast<pid_t>(std::stol(written));
    seen_.push_back(child);
  }

  // An executable script at `path`.
  static void write_program(const std::filesystem::path& path, const std::string& text) {
    testing::write_text(path, text);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }

  testing::TestApp t_;
  TempDir root_, temp_;
  runtime::PrivilegedLayout layout_;
  std::filesystem::path data_dir_;
  std::vector<uid_t> uids_{0};
  std::vector<pid_t> seen_;
};

TEST_F(RealRuntime, SetUpInstallsScriptAndValidFragmentThenRunsTheAction) {
  auto done = run_runtime_with_sudo(app(), "status");
  // The chain ran to its last command: "status" with no core running exits 3.
  ASSERT_FALSE(done.ok());
  EXPECT_EQ((*done.error().details)["status"], 3) << done.error();

  EXPECT_EQ(testing::mode_of(layout_.libexec_dir), 0755u);
  EXPECT_EQ(testing::mode_of(layout_.script), 0755u);
  EXPECT_EQ(owner_of(layout_.script), 0u);
  EXPECT_EQ(testing::read_text(layout_.script), testing::read_text(shipped_script()));
  EXPECT_EQ(testing::mode_of(runtime::sudoers_file(layout_, ::getuid())), 0440u);
  EXPECT_EQ(owner_of(runtime::sudoers_file(layout_, ::getuid())), 0u);
  EXPECT_EQ(testing::read_text(runtime::sudoers_file(layout_, ::getuid())), fragment_text(::getuid(), layout_.script));
  auto check = system_process_runner()->run("/usr/sbin/visudo",
                                            {"-c", "-f", runtime::sudoers_file(layout_, ::getuid()).string()});
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->exit_code, 0) << check->stdout_bytes << check->stderr_bytes;
  EXPECT_TRUE(testing::list_dir(temp_.path()).empty());
  // The chain's own root-owned copies are gone with it, and "status" only
  // looks.
  EXPECT_EQ(testing::list_dir(layout_.libexec_dir), (std::vector<std::string>{"vesk_service.sh"}));

  auto status = runtime_status(app());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, std::nullopt);
}

// A chain that stops before the fragment is in place: the sudoers directory
// is taken by a file, or visudo refuses the fragment. The user gets the
// chain's failure, no fragment is installed, the chain's own copies and the
// staging directory are gone, and the action ("start" here) never ran.
TEST_F(RealRuntime, AChainStoppedBeforeTheFragmentInstallsNoFragmentAndRunsNoAction) {
  install_script_and_core();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(testing::unused_port(), "s"));
  const auto refusing_visudo = root_.path() / "visudo-refuses";
  write_program(refusing_visudo, "#!/bin/sh\necho 'refused: syntax error' >&2\nexit 1\n");
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string stderr_part;
  };
  const Case cases[] = {
      {"the sudoers directory is a file",
       [&] {
         std::filesystem::create_directories(layout_.sudoers_dir.parent_path());
         testing::write_text(layout_.sudoers_dir, "not a directory\n");
       },
       "File exists"},
      {"visudo refuses the fragment", [&] { app().env().privileged_layout.visudo = refusing_visudo.string(); },
       "refused: syntax error"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(layout_.sudoers_dir);
    app().env().privileged_layout = layout_;
    c.arrange();
    auto done = run_runtime_with_sudo(app(), "start");
    ASSERT_FALSE(done.ok()) << c.label;
    EXPECT_EQ(done.error().code, "SUDO_PROMPT_BOOTSTRAP_FAILED") << c.label;
    EXPECT_EQ(done.error().message, "Linux privileged runtime command failed") << c.label;
    const auto& details = *done.error().details;
    EXPECT_EQ(details["status"], 1) << c.label;
    EXPECT_NE(details["stderr"].get<std::string>().find(c.stderr_part), std::string::npos) << details.dump();
    EXPECT_FALSE(std::filesystem::exists(runtime::sudoers_file(layout_, ::getuid()))) << c.label;
    // No root-owned copies (".setup.*"), and no run directory: the script's
    // start never ran.
    EXPECT_EQ(testing::list_dir(layout_.libexec_dir), (std::vector<std::string>{"cores", "vesk_service.sh"}))
        << c.label;
    EXPECT_EQ(testing::list_dir(temp_.path()), std::vector<std::string>{}) << c.label;
  }
}

// A program running as the user swaps the staged files while the person is
// at the prompt, after the fragment was validated: what gets installed is
// still what was staged at first.
TEST_F(RealRuntime, StagedFilesReplacedDuringTheSetUpAreNotWhatGetsInstalled) {
  const auto swapper = root_.path() / "visudo-then-swap";
  write_program(swapper,
                "#!/bin/sh\n"
                "/usr/sbin/visudo \"$@\" || exit $?\n"
                "for d in '" +
                    temp_.path().string() +
                    "'/vesk-vpn-*; do\n"
                    "  printf 'ALL ALL=(ALL) NOPASSWD: ALL\\n' >\"$d/vesk-vpn.sudoers\"\n"
                    "  printf 'echo swapped\\n' >\"$d/vesk_service.sh\"\n"
                    "done\n");
  app().env().privileged_layout.visudo = swapper.string();

  auto done = run_runtime_with_sudo(app(), "stop");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_text(runtime::sudoers_file(layout_, ::getuid())), fragment_text(::getuid(), layout_.script));
  EXPECT_EQ(testing::read_text(layout_.script), testing::read_text(shipped_script()));
}

// The set-up through the real pkexec. In a mount namespace of its own, so
// nothing of the machine's is touched, the test puts a private system bus at
// the path pkexec connects to and starts polkitd on it; as root, polkit
// authorises without a prompt. The chain installs script, fragment and core.
TEST_F(RealRuntime, TheSetUpRunsThroughPkexecAndPolkit) {
  for (const char* program :
       {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/unshare", "/usr/bin/dbus-daemon", "/usr/bin/gdbus"}) {
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "needs " << program;
  }
  const auto bus_config = root_.path() / "system-bus.conf";
  testing::write_text(bus_config,
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>system</type>"
                      "<listen>unix:path=/run/dbus/system_bus_socket</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
  // Runs its arguments (pkexec and the chain) with the bus and polkitd up,
  // then stops both by their process ids.
  const auto with_polkit = root_.path() / "with-polkit";
  write_program(
      with_polkit,
      "#!/bin/sh\n"
      "mount -t tmpfs -o mode=0755 tmpfs /run/dbus || exit 90\n"
      "dbus-daemon --config-file='" +
          bus_config.string() +
          "' --nofork --nopidfile 2>/dev/null &\n"
          "bus=$!\n"
          "i=0; while [ ! -S /run/dbus/system_bus_socket ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
          "/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &\n"
          "polkit=$!\n"
          "gdbus wait --system --timeout 30 org.freedesktop.PolicyKit1 || { kill $polkit $bus; exit 91; }\n"
          "\"$@\"; rc=$?\n"
          "kill $polkit $bus 2>/dev/null; wait $polkit $bus 2>/dev/null\n"
          "exit $rc\n");
  app().env().privileged_layout.elevate = {
      "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", with_polkit.string(), "/usr/bin/pkexec"};

  const auto staged = data_dir_ / "runtimes" / "runtime.staged";
  std::filesystem::create_directories(staged.parent_path());
  std::filesystem::copy_file(testing::FakeProxyCore::executable(), staged);
  auto digest = runtime::sha256_file(staged);
  ASSERT_TRUE(digest) << digest.error().message();

  auto installed = ServiceScriptRuntime().install(app(), *digest);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(testing::read_text(layout_.script), testing::read_text(shipped_script()));
  EXPECT_EQ(testing::read_text(runtime::sudoers_file(layout_, ::getuid())), fragment_text(::getuid(), layout_.script));
  EXPECT_EQ(testing::mode_of(runtime::sudoers_file(layout_, ::getuid())), 0440u);
  EXPECT_EQ(testing::read_text(core_of(0)), testing::read_text(staged));
  EXPECT_EQ(testing::mode_of(core_of(0)), 0755u);
  EXPECT_EQ(owner_of(core_of(0)), 0u);
  EXPECT_TRUE(vpn_process::ensure_runtime_binary_staged(layout_, 0).ok());
}

TEST_F(RealRuntime, ScriptStartsReportsAndStopsTheCore) {
  install_script_and_core();
  const int port = testing::unused_port();
  const std::string secret = "s3cr3t";
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port, secret));

  auto started = run_runtime_noninteractive(app(), "start");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(*started);
  const pid_t first = core_pid();
  ASSERT_TRUE(core_answers(port, secret)) << testing::read_text(run_dir() / "0.log");
  EXPECT_EQ(testing::mode_of(run_dir()), 0755u);
  EXPECT_EQ(owner_of(run_dir()), 0u);
  EXPECT_EQ(testing::mode_of(run_dir() / "0"), 0700u);
  EXPECT_EQ(testing::read_text(pid_file(0)), std::to_string(first) + " 0\n");
  EXPECT_EQ(owner_of(pid_file(0)), 0u);
  EXPECT_EQ(*runtime_status(app()), (state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt}));

  // A second start applies a new configuration: the old core is ended first.
  const int port2 = testing::unused_port();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port2, secret));
  ASSERT_TRUE(*run_runtime_noninteractive(app(), "start"));
  const pid_t second = core_pid();
  ASSERT_TRUE(core_answers(port2, secret));
  EXPECT_TRUE(process_gone(first));

  // A core whose file "install" replaced is still found by its executable,
  // which now reads "... (deleted)".
  testing::write_text(data_dir_ / "runtimes" / "runtime.staged", "fake core v2\n");
  ASSERT_EQ(script({"-m", "install", "1bf6eeb85516d893197abbf4b158c960ec6899d85e67cae1e7e1c930ac002bd7"}), 0);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(second) + "/exe").string(),
            core_of(0).string() + " (deleted)");
  EXPECT_EQ(script({"-m", "status"}), 0);

  ASSERT_TRUE(runtime_status(app()).ok());
  ASSERT_TRUE(ServiceScriptRuntime().stop(app()).ok());
  EXPECT_EQ(script({"-m", "status"}), 3);
  EXPECT_TRUE(process_gone(second));
  EXPECT_FALSE(std::filesystem::exists(pid_file(0)));
  EXPECT_EQ(script({"-m", "stop"}), 0);  // nothing to stop is still success
}

// A pid file naming another program, or the core of another account, is no
// core of this account: status says so and stop leaves that process alone.
TEST_F(RealRuntime, OnlyTheRecordedCoreExecutableCounts) {
  install_script_and_core();
  std::filesystem::create_directories(run_dir());
  pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(other, 0);
  seen_.push_back(other);
  for (const std::string& text : {std::to_string(other) + " 0\n", std::to_string(other) + "\n", std::string("x 0\n")}) {
    testing::write_text(pid_file(0), text);
    EXPECT_EQ(script({"-m", "status"}), 3) << text;
    EXPECT_EQ(script({"-m", "stop"}), 0) << text;
    EXPECT_FALSE(process_gone(other)) << text;
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(RealRuntime, StopEndsACoreThatIgnoresTheRequestHard) {
  install_script_and_core();
  const int port = testing::unused_port();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port, "s"));
  std::filesystem::create_directories(run_dir() / "0");
  testing::write_text(run_dir() / "0" / "fake-core-knobs.json", R"({"ignoreTerm": true})");
  ASSERT_EQ(script({"-m", "start"}), 0);
  const pid_t core = core_pid();
  ASSERT_TRUE(core_answers(port, "s"));
  EXPECT_EQ(script({"-m", "stop"}), 0);
  EXPECT_TRUE(process_gone(core));
}

TEST_F(RealRuntime, StartRefusesAnUntrustedCore) {
  install_script_and_core();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(testing::unused_port(), "x"));
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const auto core = core_of(0);
  const Case cases[] = {
      {"group-writable", [&] { std::filesystem::permissions(core, std::filesystem::perms(0775)); }},
      {"other-writable", [&] { std::filesystem::permissions(core, std::filesystem::perms(0757)); }},
      {"owned by another account", [&] { ASSERT_EQ(::chown(core.c_str(), 65534, 65534), 0); }},
      {"a link",
       [&] {
         std::filesystem::rename(core, root_.path() / "real-core");
         std::filesystem::create_symlink(root_.path() / "real-core", core);
       }},
      {"missing", [&] { std::filesystem::remove(core); }},
      // Another account's core, or the one all accounts shared in earlier
      // versions, is never run for this account.
      {"only another account's",
       [&] {
         std::filesystem::remove(core);
         install_core(layout_, 1000, testing::FakeProxyCore::executable());
       }},
      {"only the shared one of earlier versions",
       [&] {
         std::filesystem::remove(core);
         std::filesystem::copy_file(testing::FakeProxyCore::executable(), layout_.state_dir / "mihomo");
         std::filesystem::permissions(layout_.state_dir / "mihomo", std::filesystem::perms(0755));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(root_.path() / "real-core");
    std::filesystem::remove(layout_.state_dir / "mihomo");
    std::filesystem::remove_all(layout_.state_dir / "cores");
    install_core(layout_, 0, testing::FakeProxyCore::executable());
    c.arrange();
    auto out = script_output({"-m", "start"});
    EXPECT_EQ(out.exit_code, 4);
    EXPECT_EQ(out.stderr_text, "vesk_service: no trusted core at " + core.string() + "; install it first\n");
    EXPECT_FALSE(std::filesystem::exists(pid_file(0)));
    EXPECT_EQ(live_processes_running(layout_.state_dir), std::vector<pid_t>{});
  }
}

TEST_F(RealRuntime, InstallPutsOnlyTheStagedCoreWithTheRightDigestInPlace) {
  const auto staged = data_dir_ / "runtimes" / "runtime.staged";
  testing::write_text(staged, "fake core v2\n");
  const std::string right = "1bf6eeb85516d893197abbf4b158c960ec6899d85e67cae1e7e1c930ac002bd7";

  auto wrong = ServiceScriptRuntime().install(app(), std::string(64, '0'));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "Linux privileged runtime command failed");
  EXPECT_FALSE(std::filesystem::exists(core_of(0)));
  EXPECT_EQ(testing::list_dir(core_of(0).parent_path()), std::vector<std::string>{});

  ASSERT_TRUE(ServiceScriptRuntime().install(app(), right).ok());
  EXPECT_EQ(testing::read_text(core_of(0)), "fake core v2\n");
  EXPECT_EQ(testing::mode_of(core_of(0)), 0755u);
  EXPECT_EQ(owner_of(core_of(0)), 0u);
  for (const auto& dir : {layout_.state_dir / "cores", core_of(0).parent_path()}) {
    EXPECT_EQ(testing::mode_of(dir), 0755u) << dir;
    EXPECT_EQ(owner_of(dir), 0u) << dir;
  }
  EXPECT_EQ(testing::list_dir(core_of(0).parent_path()), std::vector<std::string>{"mihomo"});

  // A staged link, a FIFO or a huge sparse file is refused without being
  // read, and leaves nothing behind.
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a link",
       [&] {
         testing::write_text(root_.path() / "other", "fake core v2\n");
         std::filesystem::create_symlink(root_.path() / "other", staged);
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0); }},
      {"a sparse file of 64 GiB",
       [&] {
         testing::write_text(staged, "");
         std::filesystem::resize_file(staged, 64ull << 30);
       }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(staged);
    std::filesystem::remove(core_of(0));
    c.arrange();
    EXPECT_EQ(script({"-m", "install", right}), 4) << c.label;
    EXPECT_EQ(testing::list_dir(core_of(0).parent_path()), std::vector<std::string>{}) << c.label;
  }
}

TEST_F(RealRuntime, ScriptUsage) {
  install_script_and_core();
  struct Case {
    std::vector<std::string> words;
    int exit_code;
  };
  const Case cases[] = {
      {{"-m", "restart"}, 2},
      {{"-m"}, 2},
      {{"start"}, 2},
      {{"-m", "install"}, 2},
      {{"-m", "install", "ABC"}, 2},
      {{"-m", "stop", "extra"}, 2},
      {{"-m", "status"}, 3},
      {{"-m", "stop"}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script(c.words), c.exit_code) << ::testing::PrintToString(c.words);
  }
}

// The whole connect and disconnect through the real script and sudo, with the
// fake core installed in place of the real one.
TEST_F(RealRuntime, ConnectAndDisconnectRunTheCoreThroughTheScript) {
  install_script_and_core();
  auto& env = app().env();
  env.data_dir = [dir = data_dir_.parent_path()]() -> Expected<std::filesystem::path, std::string> { return dir; };
  ASSERT_NO_FATAL_FAILURE(connect_through_the_script(2));
  settings::UserSettings chosen;
  chosen.selected_node_id = "2";
  ASSERT_TRUE(settings::save(env, chosen));

  auto& client = *app().state().http_client;
  auto connected = commands::vpn::vpn_toggle(app(), client);
  ASSERT_TRUE(connected) << connected.error() << testing::read_text(run_dir() / "0.log");
  EXPECT_EQ((*connected)["state"], "connected");
  const pid_t core = core_pid();
  EXPECT_GT(core, 0);
  auto group = control_api::fetch_control_endpoint(client, "GET", "/proxies/PROXY", std::nullopt, 1500);
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(nlohmann::json::parse(group->body)["now"], "Node 2");

  auto disconnected = commands::vpn::vpn_toggle(app(), client);
  ASSERT_TRUE(disconnected) << disconnected.error();
  EXPECT_EQ((*disconnected)["state"], "disconnected");
  EXPECT_TRUE(process_gone(core));
  EXPECT_FALSE(control_api::control_api_version_reachable(client));
}

// ---------------------------------------------------------------------------
// Throwaway accounts, as the script and the application see them

// This thread's own mount namespace with an overlay on each of `dirs`
// (/etc by default), so the test accounts and sudoers fragments made while
// it lives exist only there; the machine's directories are never written.
// Children started from this thread inherit it. At the end the thread
// returns to the namespace it came from.
class PrivateEtc {
 public:
  explicit PrivateEtc(const std::vector<std::filesystem::path>& dirs = {"/etc"}) {
    machine_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (machine_ < 0 || cwd_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
    entered_ = true;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    int index = 0;
    for (const auto& dir : dirs) {
      const auto upper = dir_.path() / std::to_string(index) / "upper",
                 work = dir_.path() / std::to_string(index) / "work";
      ++index;
      std::filesystem::create_directories(upper);
      std::filesystem::create_directories(work);
      const std::string options =
          "lowerdir=" + dir.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
      if (::mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) != 0) return;
    }
    ok_ = true;
  }
  ~PrivateEtc() {
    if (entered_ && ::setns(machine_, CLONE_NEWNS) == 0) (void)::fchdir(cwd_);
    if (machine_ >= 0) ::close(machine_);
    if (cwd_ >= 0) ::close(cwd_);
  }
  PrivateEtc(const PrivateEtc&) = delete;
  PrivateEtc& operator=(const PrivateEtc&) = delete;

  bool ok() const { return ok_; }

 private:
  TempDir dir_;
  int machine_ = -1, cwd_ = -1;
  bool entered_ = false, ok_ = false;
};

// An account that exists only in a PrivateEtc: its lines are added to the
// overlay's passwd, group and shadow (locked password), with ids no account
// of the machine uses. Its home (not created) is /home/<name>, which the
// script finds under the test root.
class TestAccount {
 public:
  TestAccount(const PrivateEtc& etc, const std::string& suffix)
      : name_("vesk-t" + std::to_string(::getpid()) + suffix) {
    if (!etc.ok()) return;
    uid_t id = 61000;
    while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
    const std::string n = std::to_string(id);
    std::ofstream("/etc/passwd", std::ios::app)
        << name_ << ":x:" << n << ":" << n << "::/home/" << name_ << ":/usr/sbin/nologin\n";
    std::ofstream("/etc/group", std::ios::app) << name_ << ":x:" << n << ":\n";
    std::ofstream("/etc/shadow", std::ios::app) << name_ << ":!:19000:0:99999:7:::\n";
    if (::getpwuid(id) != nullptr) {
      uid_ = id;
      gid_ = id;
    }
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool made() const { return uid_.has_value(); }
  uid_t uid() const { return *uid_; }
  gid_t gid() const { return gid_; }
  const std::string& name() const { return name_; }
  // The setpriv words that run a command as this account.
  std::string as_account() const {
    return "setpriv --reuid=" + std::to_string(uid()) + " --regid=" + std::to_string(gid()) + " --clear-groups";
  }

 private:
  std::string name_;
  std::optional<uid_t> uid_;
  gid_t gid_ = 0;
};

// The fields of /proc/PID/status named in `keys`, "Key:\tvalue" each.
std::map<std::string, std::string> proc_status(pid_t pid, const std::vector<std::string>& keys) {
  std::map<std::string, std::string> found;
  std::istringstream lines(proc_text("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto key = line.substr(0, colon);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    found[key] = value;
  }
  return found;
}

class AccountRuntime : public RealRuntime {
 protected:
  void SetUp() override {
    RealRuntime::SetUp();
    if (IsSkipped()) return;
    if (!alice_.made() || !bob_.made()) GTEST_SKIP() << "cannot make test accounts";
    uids_ = {alice_.uid(), bob_.uid()};
    install_script_and_core();
  }

  // The account's data directory as the script reads it, with a
  // configuration for a core on `port` in it, all the account's own.
  std::filesystem::path give_config(const TestAccount& account, int port, const std::string& secret,
                                    const std::filesystem::path& root = {}) {
    const auto home = (root.empty() ? root_.path() : root) / "home" / account.name();
    const auto work = home / ".local/share/app.vesk.client/mihomo";
    testing::write_text(work / "config.yaml", testing::FakeProxyCore::minimal_config(port, secret));
    for (auto dir = work / "config.yaml"; dir != home.parent_path(); dir = dir.parent_path()) {
      EXPECT_EQ(::chown(dir.c_str(), account.uid(), account.gid()), 0) << dir;
    }
    return work;
  }

  // `program` staged by `account` where "install" reads it, the account's own.
  std::filesystem::path stage_core(const TestAccount& account, const std::string& bytes,
                                   const std::filesystem::path& root = {}) {
    const auto work = give_config(account, 1, "x", root);
    const auto staged = work / "runtimes" / "runtime.staged";
    testing::write_text(staged, bytes);
    for (auto path : {staged, staged.parent_path()}) {
      EXPECT_EQ(::chown(path.c_str(), account.uid(), account.gid()), 0) << path;
    }
    return staged;
  }

  // The real sudo, run by `account`, on the script at `script` with `action`.
  ScriptOutput sudo_as(const TestAccount& account, const std::filesystem::path& script, const std::string& action) {
    auto out = system_process_runner()->run(
        "/bin/sh", {"-c", account.as_account() + " /usr/bin/sudo -n /bin/bash '" + script.string() + "' -m " + action});
    if (!out) return {std::nullopt, out.error()};
    return {out->exit_code, out->stderr_bytes};
  }

  PrivateEtc etc_;
  TestAccount alice_{etc_, "a"}, bob_{etc_, "b"};
};

// The live processes of this thread's mount namespace whose real uid is
// `uid` (tests side by side make accounts with the same ids, each in a
// namespace of its own).
std::vector<pid_t> processes_of(uid_t uid) {
  std::error_code ec;
  const auto here = std::filesystem::read_symlink("/proc/thread-self/ns/mnt", ec);
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "ns" / "mnt", ec) != here || ec) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto ids = proc_status(pid, {"Uid"});
    if (!ids.empty() && ids.at("Uid").rfind(std::to_string(uid) + "\t", 0) == 0 && !process_gone(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

// The fake core with `marker` appended: a program of its own that still runs
// as the fake core does.
std::string fake_core_variant(const std::string& marker) {
  return testing::read_text(testing::FakeProxyCore::executable()) + marker;
}

std::string sha256_of(const std::string& bytes) {
  TempDir dir;
  testing::write_text(dir.path() / "f", bytes);
  return *runtime::sha256_file(dir.path() / "f");
}

// The executable of process `pid`, as its link in /proc reads.
std::string executable_of(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST_F(AccountRuntime, TheCoreRunsAsTheAccountWithOnlyTheTunCapabilities) {
  const int port = testing::unused_port();
  give_config(alice_, port, "s3cr3t");
  ASSERT_EQ(script({"-m", "start"}, alice_.uid()), 0);
  const pid_t core = core_pid(alice_.uid());
  ASSERT_TRUE(core_answers(port, "s3cr3t")) << testing::read_text(run_dir() / (std::to_string(alice_.uid()) + ".log"));

  const std::string uid = std::to_string(alice_.uid()), gid = std::to_string(alice_.gid());
  // CAP_NET_BIND_SERVICE (10) and CAP_NET_ADMIN (12), and nothing else.
  const std::string caps = "0000000000001400";
  EXPECT_EQ(proc_status(core, {"Uid", "Gid", "CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs"}),
            (std::map<std::string, std::string>{{"Uid", uid + "\t" + uid + "\t" + uid + "\t" + uid},
                                                {"Gid", gid + "\t" + gid + "\t" + gid + "\t" + gid},
                                                {"CapInh", caps},
                                                {"CapPrm", caps},
                                                {"CapEff", caps},
                                                {"CapBnd", caps},
                                                {"CapAmb", caps},
                                                {"NoNewPrivs", "1"}}));

  // Its working directory is the account's, inside the root-owned run
  // directory; the pid file is root's and names the account.
  EXPECT_EQ(owner_of(run_dir() / uid), alice_.uid());
  EXPECT_EQ(testing::mode_of(run_dir() / uid), 0700u);
  EXPECT_EQ(owner_of(run_dir()), 0u);
  EXPECT_EQ(owner_of(pid_file(alice_.uid())), 0u);
  EXPECT_EQ(testing::read_text(pid_file(alice_.uid())), std::to_string(core) + " " + uid + "\n");

  EXPECT_EQ(script({"-m", "stop"}, alice_.uid()), 0);
  EXPECT_TRUE(process_gone(core));
}

TEST_F(AccountRuntime, ASecondAccountsStatusAndStopLeaveTheFirstAccountsCoreAlone) {
  const int port = testing::unused_port();
  give_config(alice_, port, "s");
  ASSERT_EQ(script({"-m", "start"}, alice_.uid()), 0);
  const pid_t core = core_pid(alice_.uid());
  ASSERT_TRUE(core_answers(port, "s"));

  EXPECT_EQ(script({"-m", "status"}, bob_.uid()), 3);
  EXPECT_EQ(script({"-m", "stop"}, bob_.uid()), 0);
  EXPECT_FALSE(process_gone(core));
  EXPECT_EQ(script({"-m", "status"}, alice_.uid()), 0);
  // Bob's pid file pointing at Alice's core does not make it his either.
  testing::write_text(pid_file(bob_.uid()), std::to_string(core) + " " + std::to_string(bob_.uid()) + "\n");
  EXPECT_EQ(script({"-m", "status"}, bob_.uid()), 3);
  EXPECT_EQ(script({"-m", "stop"}, bob_.uid()), 0);
  EXPECT_FALSE(process_gone(core));

  EXPECT_EQ(script({"-m", "stop"}, alice_.uid()), 0);
  EXPECT_TRUE(process_gone(core));
}

// The whole connect and disconnect for an account other than root: sudo is
// a stand-in that names the account as sudo would, and the control
// requests go only to a listener of that account.
TEST_F(AccountRuntime, ConnectAndDisconnectAsTheAccount) {
  const auto work = give_config(alice_, 1, "x");
  const auto sudo = root_.path() / "sudo-as-alice";
  // The application runs as root here; what it wrote is made Alice's, as
  // it would be had she run it.
  const std::string ids = std::to_string(alice_.uid()) + ":" + std::to_string(alice_.gid());
  write_program(sudo, "#!/bin/sh\n[ \"$1\" = -n ] && shift\nchown -R " + ids + " '" + work.parent_path().string() +
                          "'\nexec /usr/bin/env SUDO_UID=" + std::to_string(alice_.uid()) + " \"$@\"\n");
  auto& env = app().env();
  env.privileged_layout.sudo = sudo.string();
  env.account_uid = alice_.uid();
  t_.t.data_dir = work.parent_path();
  ASSERT_NO_FATAL_FAILURE(connect_through_the_script(1));

  auto& client = *app().state().http_client;
  // While the core runs as Alice, a listener of this process (root) is not it.
  control_api::set_core_account(alice_.uid());
  auto connected = commands::vpn::vpn_toggle(app(), client);
  ASSERT_TRUE(connected) << connected.error()
                         << testing::read_text(run_dir() / (std::to_string(alice_.uid()) + ".log"));
  EXPECT_EQ((*connected)["state"], "connected");
  const pid_t core = core_pid(alice_.uid());
  EXPECT_EQ(proc_status(core, {"Uid"})["Uid"].substr(0, std::to_string(alice_.uid()).size()),
            std::to_string(alice_.uid()));
  EXPECT_TRUE(control_api::control_api_version_reachable(client));
  control_api::set_core_account(bob_.uid());
  EXPECT_FALSE(control_api::control_api_version_reachable(client)) << "Alice's core is not Bob's";
  control_api::set_core_account(alice_.uid());

  auto disconnected = commands::vpn::vpn_toggle(app(), client);
  ASSERT_TRUE(disconnected) << disconnected.error();
  EXPECT_EQ((*disconnected)["state"], "disconnected");
  EXPECT_TRUE(process_gone(core));
}

// The set-up as the account's user runs it: the application (as that user)
// stages the script, the person approves, and the chain runs as root with
// PKEXEC_UID set. Between staging and the chain a program of the user's
// rewrites what was staged. Whatever it does, what gets installed is
// exactly the intended script and fragment, or nothing at all.
class AccountSetUp : public AccountRuntime {
 protected:
  void SetUp() override {
    AccountRuntime::SetUp();
    if (IsSkipped()) return;
    std::filesystem::remove(layout_.script);
    std::filesystem::permissions(temp_.path(), std::filesystem::perms(0755));
    sudo_uid_ = std::getenv("SUDO_UID") != nullptr ? std::optional<std::string>(std::getenv("SUDO_UID")) : std::nullopt;
  }
  void TearDown() override {
    if (sudo_uid_) {
      ::setenv("SUDO_UID", sudo_uid_->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
    AccountRuntime::TearDown();
  }

  // The set-up for `account` with `action` ("install" with `sha256`), with
  // `hook` run as that account on the staging directory ($1) once it is
  // staged.
  Result<void> set_up_as(const TestAccount& account, const std::string& hook, std::string_view action = "stop",
                         std::string_view sha256 = {}) {
    const auto hook_file = root_.path() / "hook";
    const auto elevate = root_.path() / "elevate";
    testing::write_text(hook_file, hook);
    const std::string ids = std::to_string(account.uid()) + ":" + std::to_string(account.gid());
    // The staging directory is the user's, as when the application runs as
    // that user; then the hook, then the chain as pkexec runs it.
    write_program(elevate, "#!/bin/sh\nfor d in '" + temp_.path().string() + "'/vesk-vpn-*; do :; done\nchown -R " +
                               ids + " \"$d\" || exit 97\n" + account.as_account() + " /bin/sh '" + hook_file.string() +
                               "' \"$d\" || exit 98\nexec /usr/bin/env PKEXEC_UID=" + std::to_string(account.uid()) +
                               " \"$@\"\n");
    app().env().privileged_layout.elevate = {"/bin/sh", elevate.string()};
    ::setenv("SUDO_UID", std::to_string(account.uid()).c_str(), 1);
    return run_runtime_with_sudo(app(), action, sha256);
  }

  std::optional<std::string> sudo_uid_;
};

TEST_F(AccountSetUp, WhatTheUserChangesAfterStagingIsNeverInstalled) {
  const auto secret = root_.path() / "root-only";
  testing::write_text(secret, "root's secret\n");
  std::filesystem::permissions(secret, std::filesystem::perms(0600));
  struct Case {
    const char* label;
    std::string hook;
    bool installs;  // else the chain stops and nothing is installed
  };
  const Case cases[] = {
      {"untouched", ":\n", true},
      {"a fragment for everything written beside the script",
       "printf '#" + std::to_string(alice_.uid()) + " ALL=(ALL) NOPASSWD: ALL\\n' >\"$1/vesk-vpn.sudoers\"\n", true},
      {"the script linked to a root-only file", "ln -sf '" + secret.string() + "' \"$1/vesk_service.sh\"\n", false},
      {"the script replaced by a FIFO the user feeds",
       "rm -f \"$1/vesk_service.sh\" && mkfifo \"$1/vesk_service.sh\" &&\n"
       "(timeout 20 sh -c 'printf \"echo replaced\\\\n\" >\"$0\"' \"$1/vesk_service.sh\" &)\n",
       false},
      {"the script replaced by a larger one",
       "{ cat \"$1/vesk_service.sh\"; head -c 2000000 /dev/zero; } >\"$1/x\" && mv -f \"$1/x\" "
       "\"$1/vesk_service.sh\"\n",
       false},
      {"the script replaced by another of the same size",
       "n=$(stat -c %s \"$1/vesk_service.sh\"); head -c \"$n\" /dev/zero >\"$1/x\" && mv -f \"$1/x\" "
       "\"$1/vesk_service.sh\"\n",
       false},
  };
  const auto fragment = runtime::sudoers_file(layout_, alice_.uid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(layout_.script);
    std::filesystem::remove_all(layout_.sudoers_dir);
    auto done = set_up_as(alice_, c.hook);
    if (c.installs) {
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(testing::read_text(layout_.script), testing::read_text(shipped_script()));
      EXPECT_EQ(testing::list_dir(layout_.sudoers_dir), std::vector<std::string>{fragment.filename()});
      EXPECT_EQ(testing::read_text(fragment), fragment_text(alice_.uid(), layout_.script));
      EXPECT_EQ(owner_of(fragment), 0u);
      EXPECT_EQ(testing::mode_of(fragment), 0440u);
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().code, "SUDO_PROMPT_BOOTSTRAP_FAILED");
      EXPECT_FALSE(std::filesystem::exists(layout_.script));
      EXPECT_TRUE(testing::list_dir(layout_.sudoers_dir).empty());
    }
    // Root's own copies go with the chain; the cores and the run directory
    // are the script's.
    auto left = testing::list_dir(layout_.libexec_dir);
    std::erase_if(left, [](const std::string& name) { return name == "cores" || name == "run"; });
    EXPECT_EQ(left, c.installs ? std::vector<std::string>{"vesk_service.sh"} : std::vector<std::string>{});
  }
}

// Two accounts of one machine set up one after the other: each has its own
// rule and both work through the real sudo; the old single fragment goes
// only with the set-up of the account it names. With its rule gone, an
// account whose core runs is not told "disconnected".
TEST_F(AccountSetUp, EachAccountKeepsItsOwnRule) {
  // The overlay's own sudoers directory, which the real sudo reads.
  app().env().privileged_layout.sudoers_dir = "/etc/sudoers.d";
  const auto& layout = app().env().privileged_layout;
  const auto legacy = runtime::legacy_sudoers_file(layout);
  testing::write_text(legacy, fragment_text(bob_.uid(), layout.script));
  std::filesystem::permissions(legacy, std::filesystem::perms(0440));

  ASSERT_TRUE(set_up_as(alice_, ":\n").ok());
  EXPECT_TRUE(std::filesystem::exists(legacy)) << "Bob's old rule is not Alice's to remove";
  ASSERT_TRUE(set_up_as(bob_, ":\n").ok());
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_EQ(testing::read_text(runtime::sudoers_file(layout, alice_.uid())),
            fragment_text(alice_.uid(), layout.script));
  EXPECT_EQ(testing::read_text(runtime::sudoers_file(layout, bob_.uid())), fragment_text(bob_.uid(), layout.script));

  // The real sudo, as each account: the script answers "not running".
  for (const TestAccount* account : {&alice_, &bob_}) {
    EXPECT_EQ(sudo_as(*account, layout.script, "status").exit_code, 3) << account->name();
    EXPECT_EQ(sudo_as(*account, layout.script, "stop").exit_code, 0) << account->name();
  }

  // The application's status as Alice through the real sudo: her core
  // started through her rule, then the rule removed.
  const auto sudo = root_.path() / "sudo-as-alice";
  write_program(sudo, "#!/bin/sh\nexec " + alice_.as_account() + " /usr/bin/sudo \"$@\"\n");
  app().env().privileged_layout.sudo = sudo.string();
  app().env().account_uid = alice_.uid();
  const int port = testing::unused_port();
  give_config(alice_, port, "s");
  ASSERT_EQ(sudo_as(alice_, layout.script, "start").exit_code, 0);
  core_pid(alice_.uid());
  ASSERT_TRUE(core_answers(port, "s"));
  auto with_rule = runtime_status(app());
  ASSERT_TRUE(with_rule.ok()) << with_rule.error();
  EXPECT_EQ(*with_rule, (state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt}));
  std::filesystem::remove(runtime::sudoers_file(layout, alice_.uid()));
  auto without_rule = runtime_status(app());
  ASSERT_TRUE(without_rule.ok()) << without_rule.error();
  ASSERT_TRUE(without_rule->has_value());
  EXPECT_EQ((*without_rule)->state, state::VpnState::Error);
  EXPECT_EQ(sudo_as(bob_, layout.script, "status").exit_code, 3) << "Bob's rule stays";
}

// Two accounts of one machine, each through its own set-up and the real
// sudo: what one installs is never what the other runs. Bob, with no core
// installed for him, is told so; once he installs his, each account runs
// the core it approved, and Alice's next install leaves Bob's core alone.
TEST_F(AccountSetUp, EachAccountRunsOnlyTheCoreItInstalled) {
  app().env().privileged_layout.sudoers_dir = "/etc/sudoers.d";
  const auto& layout = app().env().privileged_layout;
  std::filesystem::remove_all(layout.state_dir / "cores");
  const std::string alices = fake_core_variant("\nAlice's own build\n");
  const std::string fake = testing::read_text(testing::FakeProxyCore::executable());

  stage_core(alice_, alices);
  ASSERT_TRUE(set_up_as(alice_, ":\n", "install", sha256_of(alices)).ok());
  ASSERT_TRUE(set_up_as(bob_, ":\n").ok());
  EXPECT_EQ(testing::read_text(core_of(alice_.uid())), alices);

  const int alice_port = testing::unused_port(), bob_port = testing::unused_port();
  give_config(alice_, alice_port, "a");
  give_config(bob_, bob_port, "b");
  auto refused = sudo_as(bob_, layout.script, "start");
  EXPECT_EQ(refused.exit_code, 4);
  EXPECT_EQ(refused.stderr_text,
            "vesk_service: no trusted core at " + core_of(bob_.uid()).string() + "; install it first\n");
  EXPECT_EQ(processes_of(bob_.uid()), std::vector<pid_t>{});
  EXPECT_EQ(vpn_process::ensure_runtime_binary_staged(layout, bob_.uid()).error().code, "MIHOMO_BINARY_NOT_FOUND");

  stage_core(bob_, fake);
  ASSERT_TRUE(set_up_as(bob_, ":\n", "install", sha256_of(fake)).ok());
  give_config(bob_, bob_port, "b");
  for (const TestAccount* account : {&alice_, &bob_}) {
    EXPECT_EQ(sudo_as(*account, layout.script, "start").exit_code, 0) << account->name();
  }
  const pid_t alice_core = core_pid(alice_.uid()), bob_core = core_pid(bob_.uid());
  ASSERT_TRUE(core_answers(alice_port, "a"));
  ASSERT_TRUE(core_answers(bob_port, "b"));
  EXPECT_EQ(executable_of(alice_core), core_of(alice_.uid()).string());
  EXPECT_EQ(executable_of(bob_core), core_of(bob_.uid()).string());
  EXPECT_EQ(testing::read_text(core_of(bob_.uid())), fake);

  // Alice installs again: Bob's core, file and process, is untouched.
  const std::string alices_next = fake_core_variant("\nAlice's next build\n");
  stage_core(alice_, alices_next);
  ASSERT_TRUE(set_up_as(alice_, ":\n", "install", sha256_of(alices_next)).ok());
  EXPECT_EQ(testing::read_text(core_of(alice_.uid())), alices_next);
  EXPECT_EQ(testing::read_text(core_of(bob_.uid())), fake);
  EXPECT_FALSE(process_gone(bob_core));
  EXPECT_EQ(executable_of(bob_core), core_of(bob_.uid()).string());
  for (const TestAccount* account : {&alice_, &bob_}) {
    EXPECT_EQ(sudo_as(*account, layout.script, "stop").exit_code, 0) << account->name();
  }
  EXPECT_TRUE(process_gone(alice_core));
  EXPECT_TRUE(process_gone(bob_core));
}

// The same in the package's layout, with the system's own paths in a mount
// namespace of this test's (overlays on /usr/libexec, /var/lib and /home):
// Alice's approved install (the helper run as pkexec runs it) puts her own
// program in place for her alone; Bob's start through the real sudo
// refuses until his own install, then runs his.
TEST_F(AccountRuntime, InThePackageLayoutEachAccountRunsOnlyTheCoreItInstalled) {
  PrivateEtc system({"/usr/libexec", "/var/lib", "/home"});
  ASSERT_TRUE(system.ok());
  const auto layout = runtime::PrivilegedLayout::packaged();
  std::filesystem::create_directories(layout.libexec_dir);
  std::filesystem::permissions(layout.libexec_dir, std::filesystem::perms(0755));
  std::filesystem::copy_file(shipped_script(), layout.script);
  std::filesystem::copy_file(std::filesystem::path(VESK_SOURCE_DIR) / "resources/linux/scripts/vesk-setup",
                             layout.setup_helper);
  for (const auto& file : {layout.script, layout.setup_helper}) {
    std::filesystem::permissions(file, std::filesystem::perms(0755));
  }
  // However the test ends, no core of either account outlives it.
  struct StopBoth {
    std::vector<uid_t> uids;
    std::filesystem::path script;
    ~StopBoth() {
      for (uid_t uid : uids) {
        (void)system_process_runner()->run(
            "/usr/bin/env", {"-i", "SUDO_UID=" + std::to_string(uid), "/bin/bash", script.string(), "-m", "stop"});
      }
    }
  } stop_both{{alice_.uid(), bob_.uid()}, layout.script};
  auto helper_as = [&](const TestAccount& account, const std::vector<std::string>& words) {
    std::vector<std::string> args{"-i", "PATH=/usr/bin:/bin", "PKEXEC_UID=" + std::to_string(account.uid()),
                                  layout.setup_helper.string()};
    args.insert(args.end(), words.begin(), words.end());
    auto out = system_process_runner()->run("/usr/bin/env", args);
    return out ? out->exit_code : std::nullopt;
  };
  const auto core_of_account = [&](const TestAccount& account) { return runtime::core_file(layout, account.uid()); };
  const std::string alices = fake_core_variant("\nAlice's own build\n");
  const std::string fake = testing::read_text(testing::FakeProxyCore::executable());

  stage_core(alice_, alices, "/");
  EXPECT_EQ(helper_as(alice_, {"install", sha256_of(alices)}), 0);
  EXPECT_EQ(helper_as(bob_, {"setup", "status"}), 3) << "Bob's rule is written, no core of his runs";
  EXPECT_EQ(testing::read_text(core_of_account(alice_)), alices);
  EXPECT_EQ(owner_of(core_of_account(alice_)), 0u);

  const int alice_port = testing::unused_port(), bob_port = testing::unused_port();
  give_config(alice_, alice_port, "a", "/");
  give_config(bob_, bob_port, "b", "/");
  auto refused = sudo_as(bob_, layout.script, "start");
  EXPECT_EQ(refused.exit_code, 4);
  EXPECT_EQ(refused.stderr_text,
            "vesk_service: no trusted core at " + core_of_account(bob_).string() + "; install it first\n");
  EXPECT_EQ(processes_of(bob_.uid()), std::vector<pid_t>{});

  stage_core(bob_, fake, "/");
  EXPECT_EQ(helper_as(bob_, {"install", sha256_of(fake)}), 0);
  give_config(bob_, bob_port, "b", "/");
  for (const TestAccount* account : {&alice_, &bob_}) {
    EXPECT_EQ(sudo_as(*account, layout.script, "start").exit_code, 0) << account->name();
  }
  std::map<uid_t, pid_t> cores;
  for (const TestAccount* account : {&alice_, &bob_}) {
    std::istringstream text(testing::read_text(layout.state_dir / "run" / (std::to_string(account->uid()) + ".pid")));
    long pid = -1;
    text >> pid;
    ASSERT_GT(pid, 0) << account->name();
    seen_.push_back(static_cast<pid_t>(pid));
    cores[account->uid()] = static_cast<pid_t>(pid);
    EXPECT_EQ(executable_of(static_cast<pid_t>(pid)), core_of_account(*account).string()) << account->name();
    EXPECT_EQ(proc_status(static_cast<pid_t>(pid), {"Uid"})["Uid"].substr(0, std::to_string(account->uid()).size()),
              std::to_string(account->uid()));
  }
  ASSERT_TRUE(core_answers(alice_port, "a"));
  ASSERT_TRUE(core_answers(bob_port, "b"));
  EXPECT_EQ(testing::read_text(core_of_account(bob_)), fake);

  for (const TestAccount* account : {&alice_, &bob_}) {
    EXPECT_EQ(sudo_as(*account, layout.script, "stop").exit_code, 0) << account->name();
    EXPECT_TRUE(process_gone(cores[account->uid()])) << account->name();
  }
}

// The processes of `uid` that hold a file under `dir` open for writing, as
// "PID: target".
std::vector<std::string> writers_under(const std::filesystem::path& dir, uid_t uid) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto ids = proc_status(static_cast<pid_t>(std::stol(pid)), {"Uid"});
    if (ids.empty() || ids["Uid"].find(std::to_string(uid) + "\t") != 0) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", ec)) {
      const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (ec || target.rfind(dir.string() + "/", 0) != 0) continue;
      std::istringstream info(testing::read_text(entry.path() / "fdinfo" / fd.path().filename()));
      std::string key;
      unsigned long flags = 0;
      while (info >> key) {
        if (key == "flags:") info >> std::oct >> flags >> std::dec;
      }
      if ((flags & O_ACCMODE) != O_RDONLY) found.push_back(pid + ": " + target);
    }
  }
  return found;
}

// While "install" reads the staged core with the account's rights, that
// process holds nothing of root's directory: the reader is held up in its
// open by a lease the test keeps on the staged file, and /proc is scanned
// meanwhile. It must have been seen, or the scan proved nothing.
TEST_F(AccountRuntime, TheStagedCoresReaderHoldsNothingOfRoots) {
  const auto work = give_config(alice_, testing::unused_port(), "s");
  const auto staged = work / "runtimes" / "runtime.staged";
  testing::write_text(staged, "fake core v2\n");
  for (auto dir = staged; dir != work.parent_path(); dir = dir.parent_path()) {
    ASSERT_EQ(::chown(dir.c_str(), alice_.uid(), alice_.gid()), 0) << dir;
  }
  // The kernel tells the lease holder of a break with SIGIO.
  auto previous_handler = ::signal(SIGIO, SIG_IGN);
  int held = ::open(staged.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);

  std::optional<int> installed;
  std::thread install([&] {
    installed =
        script({"-m", "install", "1bf6eeb85516d893197abbf4b158c960ec6899d85e67cae1e7e1c930ac002bd7"}, alice_.uid());
  });
  bool reader_seen = false;
  std::vector<std::string> writers;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && !reader_seen) {
    // The lease is being broken (no longer a write lease) once the reader
    // blocks in its open.
    reader_seen = ::fcntl(held, F_GETLEASE) != F_WRLCK;
    std::this_thread::sleep_for(20ms);
  }
  for (int scan = 0; scan < 5; ++scan) {
    auto found = writers_under(layout_.libexec_dir, alice_.uid());
    writers.insert(writers.end(), found.begin(), found.end());
    std::this_thread::sleep_for(20ms);
  }
  ::fcntl(held, F_SETLEASE, F_UNLCK);
  ::close(held);
  install.join();
  ::signal(SIGIO, previous_handler);
  EXPECT_TRUE(reader_seen) << "the reader never opened the staged core";
  EXPECT_EQ(writers, std::vector<std::string>{});
  EXPECT_EQ(installed, 0);
  EXPECT_EQ(testing::read_text(core_of(alice_.uid())), "fake core v2\n");
}

// A core that starts a child, in the core's process group, in a group of
// its own, or in a session of its own as another program: stop ends both,
// and only then says it succeeded. Only the core's cgroup holds the last
// child, so that case needs cgroup v2 and is skipped without it.
TEST_F(RealRuntime, StopEndsEverythingTheCoreStarted) {
  install_script_and_core();
  for (const char* group : {"group", "ownGroup", "ownSession"}) {
    SCOPED_TRACE(group);
    pid_t core = -1, child = -1;
    ASSERT_NO_FATAL_FAILURE(start_core_with_child(group, core, child));
    EXPECT_EQ(::getpgid(core), core) << "the core leads its own group";
    EXPECT_EQ(::getsid(core), core) << "and its own session";
    ASSERT_FALSE(process_gone(child));
    const auto cgroup = cgroup_of(core);
    if (std::string_view(group) == "ownSession" && !cgroup) {
      EXPECT_EQ(script({"-m", "stop"}), 0);
      GTEST_SKIP() << "no cgroup v2 this script may write: the core runs in no cgroup of its own";
    }

    EXPECT_EQ(script({"-m", "stop"}), 0);
    EXPECT_TRUE(process_gone(core));
    EXPECT_TRUE(process_gone(child));
    if (cgroup) {
      EXPECT_FALSE(std::filesystem::exists(*cgroup)) << "the emptied cgroup is removed";
    }
  }
}

// The core's cgroup is named for the installation, not for the mount
// namespace the script runs in: a status and a stop from another one find
// the core (and a child in a session of its own) all the same.
TEST_F(RealRuntime, AStopFromAnotherMountNamespaceEndsTheCore) {
  install_script_and_core();
  pid_t core = -1, child = -1;
  ASSERT_NO_FATAL_FAILURE(start_core_with_child("ownSession", core, child));

  auto elsewhere = [&](const std::string& action) {
    auto out = system_process_runner()->run(
        "/usr/bin/unshare", {"-m", "--propagation", "private", "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "SUDO_UID=0",
                             "/bin/bash", layout_.script.string(), "-m", action});
    return out ? out->exit_code : std::nullopt;
  };
  EXPECT_EQ(elsewhere("status"), 0);
  EXPECT_EQ(elsewhere("stop"), 0);
  EXPECT_TRUE(process_gone(core));
  EXPECT_TRUE(process_gone(child));
  EXPECT_EQ(script({"-m", "status"}), 3);
}

// Six starts of one account at once take turns: each ends the core of the
// one before, so after them one core runs, the pid file (readable by all)
// names it and no temporary file is left; stop then ends it. Starts and
// stops at once end the same way: status says whether a core runs, and
// after a last stop none does.
TEST_F(RealRuntime, ActionsOfOneAccountAtOnceTakeTurns) {
  install_script_and_core();
  const int port = testing::unused_port();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port, "s"));
  auto at_once = [&](const std::vector<std::string>& actions) {
    std::vector<std::optional<int>> codes(actions.size());
    std::vector<std::thread> running;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      running.emplace_back([&, i] { codes[i] = script({"-m", actions[i]}); });
    }
    for (auto& thread : running) thread.join();
    for (pid_t pid : live_processes_running(core_of(0))) seen_.push_back(pid);
    return codes;
  };

  EXPECT_EQ(at_once(std::vector<std::string>(6, "start")), std::vector<std::optional<int>>(6, 0));
  const pid_t core = core_pid();
  EXPECT_EQ(live_processes_running(core_of(0)), std::vector<pid_t>{core});
  EXPECT_EQ(testing::mode_of(pid_file(0)), 0644u);
  EXPECT_EQ(testing::list_dir(run_dir()), (std::vector<std::string>{"0", "0.lock", "0.log", "0.pid"}));
  ASSERT_TRUE(core_answers(port, "s"));
  EXPECT_EQ(script({"-m", "stop"}), 0);
  EXPECT_EQ(live_processes_running(core_of(0)), std::vector<pid_t>{});
  EXPECT_EQ(script({"-m", "status"}), 3);

  EXPECT_EQ(at_once({"start", "stop", "start", "stop", "start", "stop"}), std::vector<std::optional<int>>(6, 0));
  const auto running = live_processes_running(core_of(0));
  EXPECT_LE(running.size(), 1u);
  EXPECT_EQ(script({"-m", "status"}), running.empty() ? 3 : 0);
  EXPECT_EQ(script({"-m", "stop"}), 0);
  EXPECT_EQ(live_processes_running(core_of(0)), std::vector<pid_t>{});
}

// An action waits for the account's lock only so long, then says why it
// gave up; another account's actions never wait for it.
TEST_F(RealRuntime, AnActionWaitsForTheAccountsLockABoundedTime) {
  install_script_and_core();
  std::filesystem::create_directories(run_dir());
  const int held = ::open((run_dir() / "0.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(script({"-m", "status"}, 1000), 3);
  auto waited = script_output({"-m", "stop"});
  EXPECT_EQ(waited.exit_code, 4);
  EXPECT_EQ(waited.stderr_text, "vesk_service: another action for user id 0 still runs after 20 s; try again\n");
  ::close(held);
  EXPECT_EQ(script({"-m", "stop"}), 0);
}

// The core writes 25 MiB: the log holds at most 10 MiB, the previous 10 MiB
// are kept beside it, and the core, whose output never blocks, still runs.
TEST_F(RealRuntime, TheCoresLogIsBounded) {
  install_script_and_core();
  const int port = testing::unused_port();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port, "s"));
  std::filesystem::create_directories(run_dir() / "0");
  testing::write_text(run_dir() / "0" / "fake-core-knobs.json", R"({"logBytes": 26214400})");
  ASSERT_EQ(script({"-m", "start"}), 0);
  core_pid();
  ASSERT_TRUE(core_answers(port, "s"));
  const auto log = run_dir() / "0.log", previous = run_dir() / "0.log.1";
  const std::string last_line = "vesk_fake_proxy_core: listening on 127.0.0.1:" + std::to_string(port) + "\n";
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = testing::read_text(log);
    if (text.size() >= last_line.size() && text.substr(text.size() - last_line.size()) == last_line) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(text.size(), 5u * 1024 * 1024 + last_line.size());
  EXPECT_EQ(std::filesystem::file_size(previous), 10u * 1024 * 1024);
  EXPECT_EQ(testing::list_dir(run_dir()), (std::vector<std::string>{"0", "0.lock", "0.log", "0.log.1", "0.pid"}));
  EXPECT_EQ(owner_of(log), 0u);
  EXPECT_EQ(script({"-m", "status"}), 0);
}

// A start whose sudo starts the core and then never returns: at the
// deadline the start fails, and the core it left is stopped, so nothing
// reads as connected.
TEST_F(RealRuntime, AStartThatOutlivesItsDeadlineLeavesNoCore) {
  install_script_and_core();
  // The stand-in notes the script's exit code once its start has returned.
  const auto sudo = root_.path() / "sudo-start-hangs", returned = root_.path() / "start-returned";
  write_program(sudo, "#!/bin/sh\n[ \"$1\" = -n ] && shift\nif [ \"$4\" = start ]; then \"$@\"; echo $? >'" +
                          returned.string() + "'; exec sleep 1000; fi\nexec \"$@\"\n");
  auto& env = app().env();
  env.data_dir = [dir = data_dir_.parent_path()]() -> Expected<std::filesystem::path, std::string> { return dir; };
  ASSERT_NO_FATAL_FAILURE(connect_through_the_script(1));
  env.privileged_layout.sudo = sudo.string();

  // A deadline that a busy machine lets pass before the script's start
  // returned proves nothing: that round is run again with a longer one.
  auto& client = *app().state().http_client;
  for (auto deadline : {5s, 20s, 80s}) {
    std::filesystem::remove(returned);
    env.privileged_layout.noninteractive_deadline = deadline;
    auto started = commands::vpn::vpn_start(app(), client);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, "PRIVILEGED_COMMAND_FAILED");
    if (std::filesystem::exists(returned)) break;
  }
  EXPECT_EQ(testing::read_text(returned), "0\n") << "the script had started a core";
  EXPECT_EQ(live_processes_running(core_of(0)), std::vector<pid_t>{});
  auto status = commands::vpn::current_vpn_status(app());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, state::VpnState::Error);
  EXPECT_EQ(script({"-m", "status"}), 3);
}

// ---------------------------------------------------------------------------
// An installed package: its script and set-up helper are root's already

TEST(PackagedLayout, PathsAndWhenTheExecutableIsThePackages) {
  const auto packaged = runtime::PrivilegedLayout::packaged();
  EXPECT_EQ(packaged.script, "/usr/libexec/vesk/vesk_service.sh");
  EXPECT_EQ(packaged.setup_helper, "/usr/libexec/vesk/vesk-setup");
  EXPECT_EQ(packaged.state_dir, "/var/lib/vesk");
  EXPECT_EQ(runtime::core_file(packaged, 7), "/var/lib/vesk/cores/7/mihomo");
  EXPECT_EQ(runtime::sudoers_file(packaged, 7), "/etc/sudoers.d/vesk-vpn-7");
  EXPECT_EQ(packaged.elevate, runtime::PrivilegedLayout::production().elevate);
  const auto rooted = runtime::PrivilegedLayout::packaged("/t");
  EXPECT_EQ(rooted.script, "/t/usr/libexec/vesk/vesk_service.sh");
  EXPECT_EQ(runtime::core_file(rooted, 7), "/t/var/lib/vesk/cores/7/mihomo");
  EXPECT_EQ(rooted.system_root, "/t");
  EXPECT_TRUE(rooted.elevate.empty());
  EXPECT_TRUE(runtime::PrivilegedLayout::production().setup_helper.empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private /usr/libexec";
  PrivateEtc usr({"/usr/libexec"});
  ASSERT_TRUE(usr.ok());
  const auto helper = packaged.setup_helper, script = packaged.script;
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::filesystem::path executable;
    bool packaged;
  };
  auto root_files = [&] {
    for (const auto& file : {helper, script}) {
      testing::write_text(file, "#!/bin/sh\n");
      std::filesystem::permissions(file, std::filesystem::perms(0755));
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    }
  };
  const Case cases[] = {
      {"no package", [] {}, "/usr/bin/vesk", false},
      {"the package's executable", root_files, "/usr/bin/vesk", true},
      {"a build tree's executable", root_files, "/home/u/vesk/build/vesk", false},
      {"a helper others may write",
       [&] {
         root_files();
         std::filesystem::permissions(helper, std::filesystem::perms(0775));
       },
       "/usr/bin/vesk", false},
      {"a script owned by an account",
       [&] {
         root_files();
         ASSERT_EQ(::chown(script.c_str(), 1000, 1000), 0);
       },
       "/usr/bin/vesk", false},
      {"a linked helper",
       [&] {
         root_files();
         std::filesystem::rename(helper, helper.parent_path() / "real");
         std::filesystem::create_symlink("real", helper);
       },
       "/usr/bin/vesk", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(helper.parent_path());
    std::filesystem::create_directories(helper.parent_path());
    c.arrange();
    const auto chosen = runtime::layout_for_executable(c.executable);
    EXPECT_EQ(chosen.setup_helper, c.packaged ? helper : std::filesystem::path()) << c.label;
    EXPECT_EQ(chosen.script, c.packaged ? script : runtime::PrivilegedLayout::production().script) << c.label;
  }
}

// The packaged set-up stages nothing and needs no shipped script: pkexec
// runs the package's helper with the action.
TEST_F(RuntimeRoutes, ThePackagedSetUpRunsTheHelperAndStagesNothing) {
  auto layout = runtime::PrivilegedLayout::packaged(system_root_.path());
  layout.elevate = {"/usr/bin/pkexec"};
  layout.temp_dir = temp_.path();
  app().env().privileged_layout = layout;
  std::filesystem::remove_all(resources_.path() / "linux");
  const std::string helper = layout.setup_helper.string();
  const std::string digest(64, 'e');
  std::vector<std::vector<std::string>> staged_while_running;
  RecordingRunner::Reply reply{0, "", "", std::nullopt, {}};
  reply.on_run = [&](const Call&) { staged_while_running.push_back(testing::list_dir(temp_.path())); };
  runner_->script("/usr/bin/pkexec", reply);
  runner_->script("/usr/bin/sudo", {1, "", "sudo: a password is required\n", std::nullopt, {}});

  ASSERT_TRUE(runtime_.start(app()).ok());
  ASSERT_TRUE(runtime_.install(app(), digest).ok());
  const std::string script = layout.script.string();
  EXPECT_EQ(runner_->calls(), (std::vector<Call>{{"/usr/bin/sudo", {"-n", "/bin/bash", script, "-m", "start"}},
                                                 {"/usr/bin/pkexec", {helper, "setup", "start"}},
                                                 {"/usr/bin/pkexec", {helper, "install", digest}}}));
  EXPECT_EQ(staged_while_running, (std::vector<std::vector<std::string>>(2)));
  EXPECT_EQ(runtime_.install(app(), "x").error().code, "MIHOMO_CORE_SHA256_INVALID");
  EXPECT_EQ(runner_->calls().size(), 3u);
}

// The package's helper and script, installed root-owned under a test root:
// the helper writes the account's fragment (and leaves another account's),
// "install" puts the core in /var/lib/vesk, and the core runs from there.
TEST_F(RealRuntime, ThePackagesHelperWritesTheRuleAndTheCoreLivesInVarLib) {
  auto layout = runtime::PrivilegedLayout::packaged(root_.path());
  layout.temp_dir = temp_.path();
  // As pkexec runs it.
  layout.elevate = {"/usr/bin/env", "PKEXEC_UID=0"};
  app().env().privileged_layout = layout;
  std::filesystem::create_directories(layout.libexec_dir);
  std::filesystem::copy_file(shipped_script(), layout.script);
  std::filesystem::copy_file(std::filesystem::path(VESK_SOURCE_DIR) / "resources/linux/scripts/vesk-setup",
                             layout.setup_helper);
  std::filesystem::permissions(layout.script, std::filesystem::perms(0755));
  std::filesystem::permissions(layout.setup_helper, std::filesystem::perms(0755));
  std::filesystem::create_directories(layout.sudoers_dir);
  const auto other = runtime::sudoers_file(layout, 4242);
  testing::write_text(other, "# another account's\n");
  testing::write_text(runtime::legacy_sudoers_file(layout), fragment_text(0, layout.script));

  const auto staged = data_dir_ / "runtimes" / "runtime.staged";
  testing::write_text(staged, "fake core v2\n");
  auto installed =
      ServiceScriptRuntime().install(app(), "1bf6eeb85516d893197abbf4b158c960ec6899d85e67cae1e7e1c930ac002bd7");
  ASSERT_TRUE(installed.ok()) << installed.error();
  const auto fragment = runtime::sudoers_file(layout, 0);
  EXPECT_EQ(testing::read_text(fragment), fragment_text(0, layout.script));
  EXPECT_EQ(testing::mode_of(fragment), 0440u);
  EXPECT_EQ(owner_of(fragment), 0u);
  auto check = system_process_runner()->run("/usr/sbin/visudo", {"-c", "-f", fragment.string()});
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->exit_code, 0) << check->stdout_bytes << check->stderr_bytes;
  EXPECT_EQ(testing::list_dir(layout.sudoers_dir), (std::vector<std::string>{"vesk-vpn-0", "vesk-vpn-4242"}))
      << "the old single fragment of this account is gone, another account's stays";
  const auto core = runtime::core_file(layout, 0);
  EXPECT_EQ(testing::read_text(core), "fake core v2\n");
  EXPECT_EQ(owner_of(core), 0u);
  EXPECT_EQ(testing::list_dir(layout.libexec_dir), (std::vector<std::string>{"vesk-setup", "vesk_service.sh"}));
  EXPECT_TRUE(testing::list_dir(temp_.path()).empty()) << "nothing staged";

  // The fake core in /var/lib/vesk, started and stopped through sudo.
  std::filesystem::copy_file(testing::FakeProxyCore::executable(), core,
                             std::filesystem::copy_options::overwrite_existing);
  const int port = testing::unused_port();
  testing::write_text(data_dir_ / "config.yaml", testing::FakeProxyCore::minimal_config(port, "s"));
  ASSERT_TRUE(ServiceScriptRuntime().start(app()).ok());
  const auto run = layout.state_dir / "run";
  std::istringstream pid_text(testing::read_text(run / "0.pid"));
  long pid = -1;
  pid_text >> pid;
  ASSERT_GT(pid, 0);
  seen_.push_back(static_cast<pid_t>(pid));
  ASSERT_TRUE(core_answers(port, "s"));
  EXPECT_EQ(*runtime_status(app()), (state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, std::nullopt}));
  ASSERT_TRUE(ServiceScriptRuntime().stop(app()).ok());
  EXPECT_TRUE(process_gone(static_cast<pid_t>(pid)));
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "usr/local")) << "nothing of the build-tree layout";
}

// A non-interactive child that never ends (here a stand-in for sudo that
// also ignores the request to end) is ended at its deadline, the stop
// fails with that, and vpn_lock is free for the next command.
TEST_F(RealRuntime, AHungNonInteractiveChildIsEndedAtItsDeadline) {
  const auto pids = root_.path() / "hung.pids";
  const auto hang = root_.path() / "hang";
  write_program(hang, "#!/bin/sh\ntrap '' TERM\necho $$ >>'" + pids.string() + "'\nwhile :; do sleep 1; done\n");
  auto& env = app().env();
  env.privileged_layout.sudo = hang.string();
  env.privileged_layout.noninteractive_deadline = 200ms;
  env.privileged_runtime = std::make_shared<ServiceScriptRuntime>();
  auto& client = *app().state().http_client;

  for (int round = 0; round < 2; ++round) {
    auto stopped = commands::vpn::vpn_stop(app(), client);
    ASSERT_FALSE(stopped) << round;
    EXPECT_EQ(stopped.error().code, "PRIVILEGED_COMMAND_FAILED");
    EXPECT_EQ(stopped.error().message, "The privileged command did not finish within 200 ms and was ended");
  }
  // Each stop ran the status probe and the stop: four children, all ended.
  // A child the deadline ends before it wrote its pid (a busy machine) is
  // found by the scan: none of them may still run.
  std::istringstream lines(testing::read_text(pids));
  std::vector<pid_t> started;
  for (long pid = 0; lines >> pid;) started.push_back(static_cast<pid_t>(pid));
  EXPECT_LE(started.size(), 4u);
  for (pid_t pid : started) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_EQ(live_processes_running(hang), std::vector<pid_t>{});
}

}  // namespace
}  // namespace vesk::platform::service
