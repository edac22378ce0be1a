/*
 * Runs ensure against an application built on a temporary root and judges each run by its Result,
 * the "runtime:onProgress" events, the calls the fake runtime recorded and the files left on disk.
 * Harness ties these together: it owns a fake account service, which answers both the request for
 * the artifact record and the download itself, and the App that talks to it. A test first arranges
 * the installed core and the served replies, then calls run(), and reads events and files
 * afterwards. Tables of runs build a new Harness per case, so no files or events carry over. The
 * last two tests call the file helpers directly.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.hpp"
#include "commands/commands.hpp"
#include "fake_account_service.hpp"
#include "fake_runtime.hpp"
#include "fake_shell.hpp"
#include "manual_clock.hpp"
#include "nodeapi/targets.hpp"
#include "ports.hpp"
#include "runtime/ensure.hpp"
#include "temp_dir.hpp"
#include "test_app.hpp"
#include "test_environment.hpp"
#include "vpn_process/status.hpp"

namespace vesk::runtime {
namespace {

using nlohmann::json;
using testing::list_dir;
using testing::mode_of;
using testing::read_text;
using testing::ScriptedReply;
using testing::write_text;

namespace fs = std::filesystem;

// Two cores and their digests (as sha256sum prints them).
const std::string kCore(1000, 'c');
// Lowercase hex that belongs to the exact bytes of kCore; the tests compare it with digests
// computed from real files, so the two must change together.
constexpr const char* kCoreSha = "efeea944a76157a88d281091b6a79608653bc1f14a11d0357431c197701b6155";
const std::string kOldCore = "old core\n";
constexpr const char* kOldCoreSha = "b1b0819b96908aaf2a5e98b15453dbe8c32861eb6031cb11054f422caec1b4ca";
// offer() sends this value and ready_record() spells it out again, so a change here needs the same
// change there.
constexpr const char* kVersion = "v1.19.0";

// Raises or lowers, in this thread's effective set, the capabilities that
// let root read a file whatever its mode; the permitted set keeps them.
void set_read_override(bool on) {
  // Pid 0 names the calling thread. Version 3 of the interface spreads the capability bits over
  // two 32-bit structs, hence the array below.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
  // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so bits is 0b110. Both lie in data[0];
  // data[1] goes back as it was read.
  const std::uint32_t bits = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
  // Raising is limited to permitted bits, because capset refuses an effective bit outside the
  // permitted set. A process that never had them therefore gets neither an error nor the
  // capability.
  data[0].effective = on ? (data[0].effective | (data[0].permitted & bits)) : (data[0].effective & ~bits);
  if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

// Builds the expected payload of one progress event. An omitted field is JSON null, not absent, so
// event("downloading", 30) still has a "detail" key.
json event(const std::string& state, json progress = nullptr, json detail = nullptr) {
  return json{{"state", state}, {"progress", std::move(progress)}, {"detail", std::move(detail)}};
}

// An application on a temporary root: the fake account service (trusted
// through its test CA) and the in-memory privileged runtime, which installs
// the staged core as the service script does.
struct Harness {
  // `adjust` sees the environment before the assignments below, so it can change something like a
  // time limit but cannot replace the clock, the service or the runtime.
  explicit Harness(const std::function<void(Environment&)>& adjust = {}) {
    runtime_->install_copies = true;
    Environment env = t_.env;
    if (adjust) adjust(env);
    env.clock = std::make_shared<testing::ManualClock>();
    env.account_service_url = service_.base_url();
    env.http_extra_ca_file = service_.tls().ca_file;
    env.privileged_runtime = runtime_;
    // Places the privileged paths under the temporary root, which lets install() write a core
    // there and the tests read it back without touching system directories.
    env.privileged_layout = PrivilegedLayout::under_root(t_.root.path() / "sys");
    auto created = App::create(std::move(env), shell_, std::make_shared<testing::FakeTray>());
    // A constructor has no result to return, so a throw ends the test here instead of letting it
    // go on with an empty app_.
    if (!created) throw std::runtime_error(created.error());
    app_ = std::move(created).value();
  }

  // Stops and joins the tasks while all the members they might use are still alive. The
  // capabilities come back last, so the next case on this thread reads files as usual.
  ~Harness() {
    app_->tasks().request_stop();
    app_->tasks().join_all();
    if (read_override_dropped_) set_read_override(true);
  }

  // Root reads past any mode bits; without the two capabilities that let it
  // (dropped for this thread only, and given back at the end) it does not.
  void drop_read_override() {
    // The flag follows the call, so if lowering throws, the destructor does not raise what was
    // never lowered.
    set_read_override(false);
    read_override_dropped_ = true;
  }

  // Without an account key a run ends as "skipped" before it asks the service anything, which is
  // why offer() stores one as well.
  void store_key() { write_text(t_.file("config.json"), json{{"accountKey", "k-1"}}.dump()); }

  // The service names the core at `path` with `sha256`; the key as stored.
  void offer(const std::string& sha256, std::optional<std::uint64_t> size = std::nullopt,
             const std::string& path = "/core") {
    json artifact{{"url", service_.url(path)}, {"sha256", sha256}, {"version", kVersion}};
    // Left out unless given, because this field decides whether the later "downloading" events
    // carry a percentage or null.
    if (size) artifact["size"] = *size;
    // The record is filed under CORE_TARGET, the name that ready_record() expects back as
    // "target".
    json cores{{std::string(nodeapi::CORE_TARGET), artifact}};
    service_.script("get_mihomo_core_url", ScriptedReply::json(json{{"cores", cores}}.dump()));
    store_key();
  }

  // ScriptedReply::json carries raw bytes here; the body is the core itself and need not be JSON.
  void serve(const std::string& body, const std::string& path = "/core") {
    service_.serve(path, ScriptedReply::json(body));
  }

  fs::path core() { return core_file(app_->env().privileged_layout, app_->env().account_uid); }
  // Puts a core in place directly, not through the fake runtime, so calls() stays empty until the
  // run itself stops or installs something.
  void install(const std::string& text) {
    write_text(core(), text);
    ::chmod(core().c_str(), 0755);
  }

  fs::path staging() { return t_.data_dir / "mihomo" / "runtimes"; }
  std::vector<std::string> staged_files() {
    // A directory that was never created counts as empty, so runs that end before staging can use
    // the same check as runs that clean up.
    return fs::exists(staging()) ? list_dir(staging()) : std::vector<std::string>{};
  }

  // The payloads are parsed, so comparing them does not depend on key order or spacing.
  std::vector<json> progress_events() {
    std::vector<json> out;
    for (const auto& payload : shell_->events_named("runtime:onProgress")) out.push_back(json::parse(payload));
    return out;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : progress_events()) out.push_back(e["state"]);
    return out;
  }
  // The artifact record is requested at "/api"; every other path the service saw is taken for a
  // download.
  std::vector<std::string> download_paths() {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) {
      if (r.path != "/api") out.push_back(r.path);
    }
    return out;
  }

  // Calls ensure directly with the application's own client. The test without a key goes through
  // handle_invoke instead and so covers the "runtime:ensure" command.
  Result<json> run() { return ensure(*app_, *app_->state().http_client); }

  // Compared as a whole, so an extra or missing field fails the test. The digest is expected in
  // lowercase whatever spelling the service used.
  json ready_record() {
    return json{{"path", core().string()},
                {"sha256", kCoreSha},
                {"state", "ready"},
                {"target", std::string(nodeapi::CORE_TARGET)},
                {"version", "v1.19.0"}};
  }

  // The run failed with `error`, and reported it last.
  void expect_failure(const Result<json>& outcome, const AppError& error) {
    // A failed ASSERT leaves only this helper; the caller's remaining checks still run.
    ASSERT_FALSE(outcome) << *outcome;
    EXPECT_EQ(outcome.error(), error);
    auto events = progress_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), event("error", nullptr, error.message));
    // The stored snapshot has to agree with the last event, since it is a separate record of the
    // same state.
    EXPECT_EQ(app_->state().runtime_snapshot.get()->state, "error");
  }

  // The order of these members matters: service_ needs the path of service_dir_ when it is built,
  // and app_ comes after what it is wired to, so it is destroyed before them.
  testing::TestEnvironment t_;
  testing::TempDir service_dir_;
  testing::FakeAccountService service_{service_dir_.path()};
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::shared_ptr<testing::FakeRuntime> runtime_ = std::make_shared<testing::FakeRuntime>();
  std::unique_ptr<App> app_;
  bool read_override_dropped_ = false;
};

// Harness is a base class, so these tests use its helpers unqualified and get one default
// application. Tests that need several, or an adjusted environment, use TEST and build their own.
class RuntimeEnsureTest : public ::testing::Test, public Harness {};

// ---- what needs no download --------------------------------------------------

TEST_F(RuntimeEnsureTest, WithoutAKeyOnlySkippedIsReportedAndNothingIsAsked) {
  // The argument is unrelated to the command; the outcome is the same plain "skipped" record, with
  // no complaint about it.
  auto payload = vesk::json::parse(R"({"anything": [1]})");
  ASSERT_TRUE(payload);
  auto outcome = commands::handle_invoke(*app_, state::IpcInvokeRequest{"runtime:ensure", *payload});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (json{{"reason", "key_missing"}, {"state", "skipped"}}));
  // Compared as text, unlike progress_events(), which pins the key order and shows that nulls are
  // sent and not left out.
  EXPECT_EQ(shell_->events_named("runtime:onProgress"),
            (std::vector<std::string>{R"({"state":"skipped","progress":null,"detail":null})"}));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(runtime_->calls().empty());
  EXPECT_EQ(*app_->state().runtime_snapshot.get(), (state::RuntimeSnapshot{"skipped", std::nullopt, std::nullopt}));
}

TEST_F(RuntimeEnsureTest, AnUndeliverableReportDoesNotFailTheRun) {
  // No key is stored, so the run makes a single report, and that one is refused. The outcome and
  // the snapshot must come through all the same.
  shell_->failing_events.insert("runtime:onProgress");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["state"], "skipped");
  EXPECT_EQ(app_->state().runtime_snapshot.get()->state, "skipped");
}

TEST_F(RuntimeEnsureTest, AMatchingCoreIsReadyWithoutDownloadOrPrompt) {
  install(kCore);
  // The core counts as running and connected, so the checks below also show that a matching file
  // causes no stop.
  vpn_process::set_runtime_flags(app_->state(), true);
  vpn_process::set_vpn_status(app_->state(), state::VpnState::Connected);
  // An uppercase digest from the service must still match the file, while ready_record() expects
  // the lowercase form back.
  std::string upper = kCoreSha;
  // toupper is defined only for unsigned char values and EOF, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  offer(upper);

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, ready_record());
  EXPECT_EQ(progress_events(), (std::vector<json>{event("checking"), event("ready", 100, kVersion)}));
  EXPECT_TRUE(download_paths().empty());
  EXPECT_TRUE(runtime_->calls().empty());
  EXPECT_TRUE(app_->state().runtime_active.load());
  // With nothing to fetch, even the staging directory is not created.
  EXPECT_FALSE(fs::exists(staging()));
}

// ---- installation ----------------------------------------------------------------

// The machine the test runs on, named as the account service names its
// targets ("linux-x64"), from what the kernel reports rather than from the build.
std::string running_platform() {
  utsname names{};
  EXPECT_EQ(::uname(&names), 0);
  const std::string system = names.sysname;
  const std::string machine = names.machine;
  // "Linux" with "aarch64" gives "linux-arm64", and "Darwin" with "x86_64" gives "darwin-x64". A
  // name not listed here passes through unchanged.
  const std::string os = system == "Linux" ? "linux" : system == "Darwin" ? "darwin" : system;
  const std::string arch = machine == "x86_64" ? "x64" : machine == "aarch64" || machine == "arm64" ? "arm64" : machine;
  return os + "-" + arch;
}

TEST_F(RuntimeEnsureTest, TheCoreOfThePlatformItRunsOnIsTheOneInstalled) {
  const std::string platform = running_platform();
  // Entries for other platforms, meant to be passed over. Each names kOldCoreSha, the digest of
  // what is served for it below.
  json cores{{"darwin-x64", {{"url", service_.url("/darwin-x64")}, {"sha256", kOldCoreSha}}},
             {"linux-arm64", {{"url", service_.url("/linux-arm64")}, {"sha256", kOldCoreSha}}},
             {"windows-x64", {{"url", service_.url("/windows-x64")}, {"sha256", kOldCoreSha}}}};
  // On linux-arm64 or darwin-x64 this overwrites the entry above; on linux-x64 it adds a fourth.
  // Either way exactly one entry names kCore.
  cores[platform] = {{"url", service_.url("/core")}, {"sha256", kCoreSha}, {"version", kVersion}};
  service_.script("get_mihomo_core_url", ScriptedReply::json(json{{"cores", cores}}.dump()));
  store_key();
  serve(kCore);
  for (const auto& [target, artifact] : cores.items()) {
    // The other artifacts can be downloaded and match their digests, so a wrong choice of target
    // would not end in a download error; the path and content checks below are what reveal it.
    if (target != platform) service_.serve("/" + target, ScriptedReply::json(kOldCore));
  }

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["target"], platform);
  EXPECT_EQ(download_paths(), (std::vector<std::string>{"/core"})) << "the artifact of " << platform << " only";
  EXPECT_EQ(read_text(core()), kCore);
}

TEST_F(RuntimeEnsureTest, AFreshInstallReportsEveryPieceAndLeavesOnlyTheInstalledCore) {
  offer(kCoreSha, 1000);
  ScriptedReply body = ScriptedReply::json(kCore);
  body.chunked = true;
  body.chunk_size = 300;
  service_.serve("/core", body);
  // What the privileged side is handed: a private file in a private directory.
  std::optional<unsigned> staged_mode, staging_mode, work_mode;
  // The modes are read inside the install call, because the staged file is gone once run()
  // returns.
  runtime_->on_install = [&](App&) {
    staged_mode = mode_of(staging() / "runtime.staged");
    staging_mode = mode_of(staging());
    work_mode = mode_of(staging().parent_path());
  };

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, ready_record());
  // The 1000 bytes come in pieces of 300: totals of 300, 600 and 900 give 30, 60 and 90. The last
  // 100 bytes complete the file but are reported as 99, as 100 comes only with "ready".
  EXPECT_EQ(
      progress_events(),
      (std::vector<json>{event("checking"), event("downloading", 0, kVersion), event("downloading", 30),
                         event("downloading", 60), event("downloading", 90), event("downloading", 99),
                         event("verifying"), event("installing", nullptr, kVersion), event("ready", 100, kVersion)}));
  EXPECT_EQ(runtime_->calls(), (std::vector<std::string>{"install"}));
  EXPECT_EQ(runtime_->install_digests(), (std::vector<std::string>{kCoreSha}));
  // No core was in place and none was running, so there is neither a stop nor a status event.
  EXPECT_TRUE(shell_->events_named("vpn:onStatus").empty());
  EXPECT_EQ(read_text(core()), kCore);
  EXPECT_TRUE(staged_files().empty());
  // These are optionals, so if the hook had never run they would be empty and the comparisons
  // would fail.
  EXPECT_EQ(staged_mode, 0600u);
  EXPECT_EQ(staging_mode, 0700u);
  EXPECT_EQ(work_mode, 0700u);
}

TEST_F(RuntimeEnsureTest, AnUpdateStopsTheConnectedCoreAndAnnouncesItBeforeThePrompt) {
  install(kOldCore);
  vpn_process::set_runtime_flags(app_->state(), true);
  vpn_process::set_vpn_status(app_->state(), state::VpnState::Connected);
  // Set only to be checked at the end: stopping the core for an update must leave this flag as it
  // was.
  app_->state().auto_reconnect.store(true);
  offer(kCoreSha);  // no size: no percentage
  serve(kCore);
  std::vector<std::string> status_at_prompt;
  // Copied at the moment of the install call, which proves that the event came before the prompt
  // and not merely at some time during the run.
  runtime_->on_install = [&](App&) { status_at_prompt = shell_->events_named("vpn:onStatus"); };

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, ready_record());
  auto events = progress_events();
  // Six is the least possible: checking, updating, one downloading, verifying, installing and
  // ready.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[0], event("checking"));
  // With a core already in place the first report after the check is "updating"; a fresh install
  // reports "downloading" with 0 there.
  EXPECT_EQ(events[1], event("updating", 0, kVersion));
  // How many pieces the body arrives in is not fixed, so the loop accepts one or more
  // "downloading" events and the exact comparison starts behind them.
  std::size_t i = 2;
  for (; events[i]["state"] == "downloading"; ++i) EXPECT_EQ(events[i], event("downloading"));
  EXPECT_GT(i, 2u);
  EXPECT_EQ(
      std::vector<json>(events.begin() + static_cast<std::ptrdiff_t>(i), events.end()),
      (std::vector<json>{event("verifying"), event("installing", nullptr, kVersion), event("ready", 100, kVersion)}));

  ASSERT_EQ(status_at_prompt.size(), 1u);
  EXPECT_EQ(json::parse(status_at_prompt[0])["state"], "disconnected");
  EXPECT_EQ(runtime_->calls(), (std::vector<std::string>{"stop", "install"}));
  EXPECT_FALSE(app_->state().runtime_active.load());
  EXPECT_TRUE(app_->state().auto_reconnect.load());
  EXPECT_EQ(read_text(core()), kCore);
}

TEST_F(RuntimeEnsureTest, AnInstalledCoreIsStoppedEvenWhenAnotherProcessStartedIt) {
  // No runtime flags are set, so this application does not hold the core for running. The file in
  // place is reason enough for the stop and the "disconnected" event.
  install(kOldCore);
  offer(kCoreSha);
  serve(kCore);
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(runtime_->calls(), (std::vector<std::string>{"stop", "install"}));
  ASSERT_EQ(shell_->events_named("vpn:onStatus").size(), 1u);
  EXPECT_EQ(json::parse(shell_->events_named("vpn:onStatus")[0])["state"], "disconnected");
}

TEST(RuntimeEnsure, OnlyARegularReadableFileCountsAsInstalled) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> put;  // something in place of the core
    // Sets the runtime flags, which bring about a stop even when the file itself does not count as
    // installed.
    bool active;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      // A link to a file that has the expected digest would be "ready" if followed.
      {"Link",
       [](Harness& s) {
         write_text(s.t_.root.path() / "elsewhere", kCore);
         fs::create_directories(s.core().parent_path());
         fs::create_symlink(s.t_.root.path() / "elsewhere", s.core());
       },
       false,
       {"install"}},
      {"Directory", [](Harness& s) { fs::create_directories(s.core()); }, false, {"install"}},
      {"Unreadable",
       [](Harness& s) {
         // Root would read the file despite mode 0, find the expected digest and report "ready",
         // so the override has to go first. Other users need no such step.
         if (::geteuid() == 0) s.drop_read_override();
         s.install(kCore);
         ::chmod(s.core().c_str(), 0);
       },
       false,
       {"install"}},
      {"LinkWhileConnected",
       [](Harness& s) {
         // The target does not exist, so this link dangles. Nothing counts as installed, yet the
         // active runtime is stopped before the install.
         fs::create_directories(s.core().parent_path());
         fs::create_symlink(s.t_.root.path() / "missing", s.core());
       },
       true,
       {"stop", "install"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness s;
    // The prompt is dismissed, so nothing is written where the core would go.
    s.runtime_->install_error = app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "macOS privileged runtime command failed");
    c.put(s);
    if (c.active) vpn_process::set_runtime_flags(s.app_->state(), true);
    s.offer(kCoreSha);
    s.serve(kCore);

    auto outcome = s.run();
    ASSERT_FALSE(outcome);
    auto events = s.progress_events();
    ASSERT_GE(events.size(), 2u);
    // This event shows how the file was judged: "downloading" with 0 means nothing was installed,
    // where "updating" would mean that it was taken for a core.
    EXPECT_EQ(events[1], event("downloading", 0, kVersion));
    EXPECT_EQ(s.runtime_->calls(), c.calls);
  }
}

// ---- refusals ----------------------------------------------------------------

TEST(RuntimeEnsure, AResponseThatFailsItsHeadChecksCreatesNoFile) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> serve;
    AppError error;
  };
  auto declaring = [](std::uint64_t length, std::string body = "abc") {
    ScriptedReply reply = ScriptedReply::json(std::move(body));
    // The reply announces `length` whatever the body holds. 128 MiB is 134217728 bytes, so
    // 134217729 is refused on the announcement alone, with only three bytes behind it.
    reply.declared_length = length;
    return reply;
  };
  const std::vector<Case> cases = {
      {"ErrorStatus", [](auto& s) { s.service_.serve("/core", ScriptedReply::json("{}", 404)); },
       app_error("MIHOMO_RUNTIME_DOWNLOAD_FAILED", "The mihomo core download returned an error",
                 json{{"status", 404}})},
      {"OneByteTooLarge", [&](auto& s) { s.service_.serve("/core", declaring(134217729)); },
       app_error("MIHOMO_RUNTIME_SIZE_INVALID", "The mihomo core download size is invalid", json{{"size", 134217729}})},
      {"Empty", [](auto& s) { s.service_.serve("/core", ScriptedReply::json("")); },
       app_error("MIHOMO_RUNTIME_SIZE_INVALID", "The mihomo core download size is invalid", json{{"size", 0}})},
      {"RedirectToHttp",
       [](auto& s) {
         ScriptedReply moved = ScriptedReply::json("", 302);
         // The target is the same service by plain http. The expected error is the one for an
         // insecure URL, not one for a failed connection.
         moved.location = "http://127.0.0.1:" + std::to_string(s.service_.port()) + "/core";
         s.service_.serve("/moved", moved);
       },
       app_error("MIHOMO_RUNTIME_DOWNLOAD_FAILED", "The mihomo core download was redirected to an insecure URL")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness s;
    s.offer(kCoreSha, std::nullopt, c.name == "RedirectToHttp" ? "/moved" : "/core");
    c.serve(s);
    s.expect_failure(s.run(), c.error);
    EXPECT_EQ(s.states().back(), "error");
    // The event just before the error is still "downloading", so the run never got as far as
    // verifying.
    EXPECT_EQ(s.states()[s.states().size() - 2], "downloading");
    EXPECT_TRUE(s.staged_files().empty());
    EXPECT_TRUE(s.runtime_->calls().empty());
  }
}

TEST(RuntimeEnsure, FailuresWithoutAResponseOrInTheBodyCarryTheClientsReason) {
  struct Case {
    std::string name;
    // Scripts the reply and returns its path. An empty path tells the loop to name a port without
    // a listener instead.
    std::function<std::string(Harness&)> url_path;  // what the artifact names
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Unreachable", [](auto&) { return std::string(); }, "Failed to download the mihomo core"},
      // Exactly the limit passes the head check; the body then falls short.
      {"DeclaredExactlyTheLimit",
       [](auto& s) {
         ScriptedReply reply = ScriptedReply::json("abc");
         reply.declared_length = 134217728;
         s.service_.serve("/core", reply);
         return std::string("/core");
       },
       "Failed while reading the mihomo core download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness s;
    auto path = c.url_path(s);
    s.offer(kCoreSha);
    if (path.empty()) {
      // The same artifact on a port nobody listens on.
      json artifact{{"url", "https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/core"},
                    {"sha256", kCoreSha}};
      // offer() above is still needed for the key it stores; this record is the one that names the
      // dead port.
      s.service_.script("get_mihomo_core_url",
                        ScriptedReply::json(json{{"cores", {{std::string(nodeapi::CORE_TARGET), artifact}}}}.dump()));
    }
    auto outcome = s.run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "MIHOMO_RUNTIME_DOWNLOAD_FAILED");
    EXPECT_EQ(outcome.error().message, c.message);
    ASSERT_TRUE(outcome.error().details);
    // The reason is the client's own wording, so the test asks only that it is the sole detail and
    // not empty.
    EXPECT_EQ(outcome.error().details->size(), 1u);
    EXPECT_NE(outcome.error().details->value("reason", std::string()), "");
    EXPECT_EQ(s.progress_events().back(), event("error", nullptr, c.message));
    EXPECT_TRUE(s.staged_files().empty());
  }
}

TEST(RuntimeEnsure, AnUnannouncedBodyMayReachTheLimitButNotPassIt) {
  struct Case {
    std::string name;
    std::size_t bytes;
    // The refused case carries kCoreSha, which does not belong to its bytes; the run ends on size,
    // so the digest is not what fails it.
    std::string sha256;  // of `bytes` times 'x'
    bool accepted;
  };
  const std::vector<Case> cases{
      {"ExactlyTheLimit", 134217728, "8fb4c93e9cdd636cfe06929df7ec7cc521fe3fd3affdfe81fc13d8fcb737d26a", true},
      {"OneByteMore", 134217729, kCoreSha, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness s;
    s.offer(c.sha256);
    ScriptedReply body = ScriptedReply::json(std::string(c.bytes, 'x'));
    // A chunked reply announces no length, so the head check has nothing to refuse and the limit
    // must be kept by counting the bytes as they arrive.
    body.chunked = true;
    // Pieces of 1 MiB: the limit is exactly 128 of them, and the case above it ends with one more
    // piece of a single byte.
    body.chunk_size = 1 << 20;
    s.service_.serve("/core", std::move(body));

    auto outcome = s.run();
    if (c.accepted) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ((*outcome)["sha256"], c.sha256);
      EXPECT_EQ(fs::file_size(s.core()), c.bytes);
      EXPECT_EQ(s.states().back(), "ready");
    } else {
      s.expect_failure(outcome, app_error("MIHOMO_RUNTIME_SIZE_INVALID", "The mihomo core download is too large",
                                          json{{"maxBytes", 134217728}}));
      auto events = s.progress_events();
      ASSERT_GE(events.size(), 3u);
      EXPECT_EQ(events[events.size() - 2], event("downloading"));  // the last piece that fit
      EXPECT_EQ(s.runtime_->count("install"), 0);
    }
    EXPECT_TRUE(s.staged_files().empty());
  }
}

TEST(RuntimeEnsure, StorageThatFailsEndsTheRunAndLeavesNoDownload) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> break_storage;
    std::string message;
    std::string reason;
  };
  // A directory with something in it cannot be removed or replaced by a file.
  auto occupied_dir = [](const fs::path& path) {
    fs::create_directories(path);
    write_text(path / "inside", "x");
  };
  // The numbers in the reasons are errno values: 20 is ENOTDIR, 17 is EEXIST and 21 is EISDIR.
  const std::vector<Case> cases{
      {"StagingDirectoryIsAFile",
       [](Harness& s) {
         fs::create_directories(s.staging().parent_path());
         write_text(s.staging(), "not a directory");
       },
       "Failed to prepare mihomo runtime storage", "Not a directory (os error 20)"},
      {"DownloadFileIsTaken", [&](Harness& s) { occupied_dir(download_path(s.staging() / "runtime.staged")); },
       "Failed to create the mihomo runtime download file", "File exists (os error 17)"},
      {"StagedCoreIsTaken", [&](Harness& s) { occupied_dir(s.staging() / "runtime.staged"); },
       "Failed to stage the mihomo runtime", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness s;
    s.offer(kCoreSha);
    s.serve(kCore);
    c.break_storage(s);
    s.expect_failure(s.run(), app_error("MIHOMO_RUNTIME_STORAGE_FAILED", c.message, json{{"reason", c.reason}}));
    // Only what the case put there is left: no download or staged file.
    if (fs::is_directory(s.staging())) {
      // The directory that blocked the run is still listed here, so the check looks for regular
      // files and not for an empty listing. In the first case the staging path is itself a file
      // and the loop is skipped.
      for (const auto& name : s.staged_files()) EXPECT_FALSE(fs::is_regular_file(s.staging() / name)) << name;
    }
    EXPECT_TRUE(s.runtime_->calls().empty());
    EXPECT_FALSE(fs::exists(s.core()));
  }
}

TEST(RuntimeEnsure, ADownloadThatOutlastsItsTimeLimitFailsAndLeavesNoFile) {
  // The default is read from a plain Environment, since the harness below shortens the limit to
  // 200 ms.
  EXPECT_EQ(Environment{}.core_download_time_limit, std::chrono::seconds(600));

  Harness s([](Environment& env) { env.core_download_time_limit = std::chrono::milliseconds(200); });
  s.offer(kCoreSha);
  ScriptedReply slow = ScriptedReply::json(kCore);
  slow.chunked = true;
  slow.chunk_size = 100;
  // The 1000 bytes of kCore make ten pieces, and with a delay of two seconds the 200 ms run out
  // long before the body is complete.
  slow.chunk_delay = std::chrono::seconds(2);
  s.service_.serve("/core", std::move(slow));

  auto outcome = s.run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "MIHOMO_RUNTIME_DOWNLOAD_FAILED");
  ASSERT_TRUE(outcome.error().details);
  // Leaving off the first letter lets both "Timed out" and "timed out" match.
  EXPECT_NE(outcome.error().details->value("reason", std::string()).find("imed out"), std::string::npos)
      << *outcome.error().details;
  EXPECT_EQ(s.progress_events().back(), event("error", nullptr, outcome.error().message));
  EXPECT_TRUE(s.staged_files().empty());
  EXPECT_TRUE(s.runtime_->calls().empty());
}

// A run that fails once the core is downloaded: a wrong file is deleted
// after verification, a failed stop ends the run before the prompt and
// keeps the staged core, a dismissed prompt deletes it. The core in place
// stays as it was.
TEST(RuntimeEnsure, FailuresAfterTheDownloadLeaveTheInstalledCoreAlone) {
  // The same error object is handed to the fake and expected from the run, so code, message and
  // details must all arrive unchanged.
  const AppError refused = app_error("PRIVILEGED_COMMAND_FAILED", "Failed to stop the core");
  const AppError dismissed = app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "macOS privileged runtime command failed",
                                       json{{"status", 1}, {"stderr", "User canceled."}});
  struct Case {
    const char* label;
    std::optional<std::string> installed;  // none: no core in place
    std::string served;
    std::function<void(testing::FakeRuntime&)> arrange;
    AppError error;
    std::optional<std::string> state_before_error;  // none: not checked
    std::vector<std::string> calls;
    // 0 when the stop failed or was never reached; 1 once it succeeded, even though the install
    // then fails.
    std::size_t status_events;
    bool staged_at_prompt;
    std::vector<std::string> staged;
  };
  const Case cases[] = {
      {"a wrong file",
       std::nullopt,
       kOldCore,
       [](testing::FakeRuntime&) {},
       app_error("MIHOMO_RUNTIME_VERIFY_FAILED", "The mihomo core checksum does not match",
                 json{{"actual", kOldCoreSha}, {"expected", kCoreSha}}),
       "verifying",
       {},
       0,
       false,
       {}},
      {"a failed stop",
       kOldCore,
       kCore,
       [&](testing::FakeRuntime& r) { r.stop_error = refused; },
       refused,
       std::nullopt,
       {"stop"},
       0,
       false,
       {"runtime.staged"}},
      {"a dismissed prompt",
       kOldCore,
       kCore,
       [&](testing::FakeRuntime& r) { r.install_error = dismissed; },
       dismissed,
       std::nullopt,
       {"stop", "install"},
       1,
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Harness s;
    if (c.installed) s.install(*c.installed);
    s.offer(kCoreSha);
    s.serve(c.served);
    c.arrange(*s.runtime_);
    bool staged_at_prompt = false;
    // The hook runs even when install_error is set, so a dismissed prompt can record true. If the
    // prompt is never reached, the value stays false.
    s.runtime_->on_install = [&](App&) { staged_at_prompt = fs::exists(s.staging() / "runtime.staged"); };

    s.expect_failure(s.run(), c.error);
    if (c.state_before_error) {
      auto states = s.states();
      ASSERT_GE(states.size(), 2u);
      EXPECT_EQ(states[states.size() - 2], *c.state_before_error);
    }
    EXPECT_EQ(s.runtime_->calls(), c.calls);
    EXPECT_EQ(s.shell_->events_named("vpn:onStatus").size(), c.status_events);
    EXPECT_EQ(staged_at_prompt, c.staged_at_prompt);
    EXPECT_EQ(s.staged_files(), c.staged);
    if (c.installed) {
      EXPECT_EQ(read_text(s.core()), *c.installed);
    } else {
      EXPECT_FALSE(fs::exists(s.core()));
    }
  }
}

TEST(RuntimeEnsure, TheInstalledCoreIsCheckedOnceMore) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the core in place; the fake's install changes nothing
    AppError error;
  };
  const std::vector<Case> cases = {
      {"StillMissing", std::nullopt,
       app_error("MIHOMO_RUNTIME_VERIFY_FAILED", "Failed to verify the installed mihomo core",
                 json{{"reason", "No such file or directory (os error 2)"}})},
      {"StillTheOldOne", kOldCore,
       app_error("MIHOMO_RUNTIME_VERIFY_FAILED", "The installed mihomo core checksum does not match",
                 json{{"actual", kOldCoreSha}, {"expected", kCoreSha}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness s;
    // The fake now reports a successful install without copying anything, so only the run's own
    // look at the installed file can find the mismatch.
    s.runtime_->install_copies = false;
    if (c.before) s.install(*c.before);
    s.offer(kCoreSha);
    s.serve(kCore);
    s.expect_failure(s.run(), c.error);
    // A failed check ends the run; the install is not tried again.
    EXPECT_EQ(s.runtime_->count("install"), 1);
    EXPECT_TRUE(s.staged_files().empty());
  }
}

TEST_F(RuntimeEnsureTest, LeftoverLinksInTheStagingDirectoryAreReplacedNotFollowed) {
  const auto victim = t_.root.path() / "victim";
  write_text(victim, "keep");
  fs::create_directories(staging());
  // The name contains this process's id, so the link sits exactly where this run creates its
  // download. Writing through it would overwrite the victim.
  fs::create_symlink(victim, download_path(staging() / "runtime.staged"));
  // The staged name gets a link too, as the finished download takes that place in a separate step.
  fs::create_symlink(victim, staging() / "runtime.staged");
  offer(kCoreSha);
  serve(kCore);

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_EQ(read_text(core()), kCore);
  EXPECT_TRUE(staged_files().empty());
}

// ---- the pieces ------------------------------------------------------------------

TEST(RuntimeFiles, HashesWholeFilesInBlocks) {
  testing::TempDir dir;
  struct Case {
    std::string name, content, sha256;
  };
  const std::vector<Case> cases = {
      {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Short", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"ThreeBlocks", std::string(300000, 'z'), "29aa987eab9aee830fdd20595bcedef67e8674f4eeac6f017598e7ff8719da23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.path() / c.name, c.content);
    auto digest = sha256_file(dir.path() / c.name);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, c.sha256);
  }
  // A missing file is an error with ENOENT, whereas an empty one has a digest like any other
  // content.
  auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST(RuntimeFiles, TheDownloadFileCarriesThisProcessesId) {
  // Only the name is derived, so the directory need not exist. For process 4321 the result is
  // /d/runtimes/runtime.part-4321.
  const auto path = download_path("/d/runtimes/runtime.staged");
  EXPECT_EQ(path.parent_path(), fs::path("/d/runtimes"));
  const std::string name = path.filename().string();
  const std::string prefix = "runtime.part-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  const std::string digits = name.substr(prefix.size());
  // stol throws on empty text and stops silently at the first character that is not a digit, so
  // "12x" would pass as 12. Both are ruled out before the conversion.
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(std::stol(digits), static_cast<long>(::getpid()));
}

}  // namespace
}  // namespace vesk::runtime
