/*
 * Drives connecting, disconnecting, toggling, status and traffic reads, configuration writing and
 * the recovery watchdog of an App whose shell, tray and privileged runtime are fakes. Results are
 * read back from the stored status, the "vpn:onStatus" events, the runtime's action counts and the
 * files in the test's data directory. Tests that need a successful start skip themselves unless
 * run as root, because a start accepts only a root-owned core file. The watchdog works beside the
 * test, so its effects are awaited with eventually(), and `recovering` tells when a repair is
 * over. Two derived fixtures replace the clock to hold the watchdog at a chosen pause.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "app.hpp"
#include "captured_log.hpp"
#include "commands/vpn.hpp"
#include "config_store.hpp"
#include "constants.hpp"
#include "control_api/adopt.hpp"
#include "fake_runtime.hpp"
#include "fake_shell.hpp"
#include "foreign_listener.hpp"
#include "gated_clock.hpp"
#include "json/record.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "mihomo_config/files.hpp"
#include "ports.hpp"
#include "scaled_clock.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "temp_dir.hpp"
#include "test_app.hpp"
#include "test_environment.hpp"
#include "vpn_process/status.hpp"

namespace vesk::commands::vpn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using state::VpnState;
using testing::read_text;

// One account node as JSON text, differing only in id, name and the pro flag: id 2 gets the
// address "n2.example". Building it through json escapes whatever the name contains.
std::string node_json(int id, const std::string& name, bool pro_only = false) {
  return json{{"node_id", id},        {"node_name", name},
              {"node_type", "vless"}, {"connect_add", "n" + std::to_string(id) + ".example"},
              {"node_port", 443},     {"tls", "tls"},
              {"pro_node", pro_only}}
      .dump();
}

// `members` is a run of JSON members without braces. Given "enable": 1 and one node, the text read
// is {"uuid": "u-1", "traffic": {zeros}, "enable": 1, "nodes": [...]}. The zero traffic is left
// out when `members` brings its own, so that the member is not repeated.
nodeapi::MeResponse account(const std::string& members, const std::vector<std::string>& nodes) {
  std::string list;
  for (const auto& n : nodes) list += (list.empty() ? "" : ",") + n;
  std::string traffic =
      members.find("\"traffic\"") == std::string::npos ? R"("traffic": {"used": 0, "total": 0, "remaining": 0}, )" : "";
  // The default traffic text ends in its own comma, so one is added after `members` only when that
  // is not empty.
  auto text = R"({"uuid": "u-1", )" + traffic + members + (members.empty() ? "" : ", ") + R"("nodes": [)" + list + "]}";
  auto read = vesk::json::read<nodeapi::MeResponse>(text);
  EXPECT_TRUE(read) << read.error() << " in " << text;
  // After a failed read the test is already marked as failed; an empty account lets it run on
  // instead of reading a missing value.
  return read ? std::move(read).value() : nodeapi::MeResponse{};
}

// The blanks around " Node 2 " are deliberate: the tests expect "Node 2" in the core and in the
// configuration, so the name has to be trimmed on the way.
nodeapi::MeResponse three_nodes() {
  return account(R"("enable": 1, "traffic": {"used": 0, "total": 0, "remaining": 0})",
                 {node_json(1, "Node 1"), node_json(2, " Node 2 "), node_json(3, "Node 3")});
}

// The state texts of the "vpn:onStatus" events so far.
std::vector<json> status_events(testing::FakeShell& shell) {
  std::vector<json> out;
  for (const auto& payload : shell.events_named("vpn:onStatus")) out.push_back(json::parse(payload));
  return out;
}

std::vector<std::string> states_of(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["state"]);
  return out;
}

// Waits in real time until `done` holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  // Measured on the real steady clock, not the application's clock, which runs fast or is held in
  // these tests.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One more look after the limit, so that a condition that came true during the last sleep still
  // counts.
  return done();
}

// An application whose privileged runtime runs the fake proxy core on the
// configuration the application writes, with its pauses sped up.
class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prefer_unused_control_port(); }

  // Called from SetUp, when the derived fixture is fully built, so an override may hand out a
  // member of its own; a call from this class's constructor would not reach the override.
  virtual std::shared_ptr<tasks::Clock> make_clock() { return std::make_shared<testing::ScaledClock>(100); }

  void SetUp() override {
    runtime_->work_dir = t_.data_dir / "mihomo";
    Environment env = t_.env;
    env.clock = make_clock();
    env.privileged_runtime = runtime_;
    env.privileged_layout = runtime::PrivilegedLayout::under_root(t_.root.path() / "sys");
    // Must come before App::create, since `env`, which names the layout and the account, is moved
    // into it there.
    install_core(runtime::core_file(env.privileged_layout, env.account_uid), 0755);
    auto created = App::create(std::move(env), shell_, tray_);
    ASSERT_TRUE(created) << created.error();
    app_ = std::move(created).value();
  }

  void TearDown() override {
    // Null when SetUp failed before the application existed; TearDown runs even then.
    if (app_) {
      app_->state().auto_reconnect.store(false);
      // The stop is requested before the wake-up and the join. A waiter woken first would see no
      // stop and go back to waiting, and join_all would then wait for it.
      app_->tasks().request_stop();
      app_->state().settings_changed.notify();  // the refresh scheduler of a set-up sees the stop
      app_->tasks().join_all();
    }
  }

  // Sets the mode with chmod after writing, because the umask would strip write bits such as those
  // of 0777 from a newly created file, and because the file may already exist with another mode.
  static void install_core(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::create_directories(path.parent_path());
    testing::write_text(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
  }

  // Stores the account that the next vpn_start reads. A failed ASSERT in here leaves only this
  // helper, not the test that called it.
  void cache(const nodeapi::MeResponse& me) {
    ASSERT_TRUE(store::write_json(app_->env(), store::ACCOUNT_CACHE_FILE, me));
  }

  // Replaces the stored settings as a whole: whatever is not set here goes back to its default.
  // Call it before connecting, as the start is what applies the selection.
  void select(std::optional<std::string> node, settings::ProxyMode mode) {
    settings::UserSettings s;
    s.selected_node_id = std::move(node);
    s.proxy_mode = mode;
    ASSERT_TRUE(settings::save(app_->env(), s));
  }

  http::Client& client() { return *app_->state().http_client; }
  // Returns a copy of the status at this moment. The watchdog may change the status right after,
  // so conditions given to eventually() call this anew each time.
  state::VpnStatusSnapshot stored() { return *app_->state().vpn_status.get(); }

  // Connected, with the fake core answering.
  void connect() {
    cache(three_nodes());
    auto started = vpn_start(*app_, client());
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ((*started)["state"], "connected");
  }

  testing::TestEnvironment t_;
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::shared_ptr<testing::FakeTray> tray_ = std::make_shared<testing::FakeTray>();
  std::shared_ptr<testing::FakeRuntime> runtime_ = std::make_shared<testing::FakeRuntime>();
  // Declared last and so destroyed first, while the fakes and the directory it works in still
  // exist.
  std::unique_ptr<App> app_;
};

TEST_F(ConnectionTest, ConnectAppliesTheSelectionAndDisconnectAppliesTheStagedConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  select("2", settings::ProxyMode::Global);
  connect();
  auto* core = runtime_->core();
  ASSERT_NE(core, nullptr);
  // The chosen id "2" reaches the core as a node name in the PROXY group, and Global mode shows as
  // FINAL pointing to that group.
  EXPECT_EQ(core->current("PROXY"), "Node 2");
  EXPECT_EQ(core->current("FINAL"), "PROXY");
  EXPECT_TRUE(app_->state().runtime_active.load());
  EXPECT_TRUE(app_->state().auto_reconnect.load());
  auto events = status_events(*shell_);
  EXPECT_EQ(states_of(events), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_TRUE(events.back()["connectedAtMs"].is_number());

  // A refresh while connected stages its configuration; the stop moves it in.
  auto work = t_.data_dir / "mihomo";
  auto before = read_text(work / "config.yaml");
  auto refreshed = account(R"("enable": 1)", {node_json(7, "Node 7")});
  // `true` asks for a staged write: the new configuration goes to config.pending.yaml, and the
  // file of the running core must stay untouched until the stop.
  auto staged = write_account_config(*app_, refreshed, true);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, work / "config.pending.yaml");
  EXPECT_EQ(read_text(work / "config.yaml"), before);

  auto stopped = vpn_stop(*app_, client());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["state"], "disconnected");
  // Node 7 exists only in the staged account, so finding it here proves that the stop moved the
  // staged file in and did not merely delete it.
  EXPECT_NE(read_text(work / "config.yaml").find("Node 7"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work / "config.pending.yaml"));
  EXPECT_FALSE(runtime_->running());
  EXPECT_FALSE(app_->state().runtime_active.load());
  EXPECT_FALSE(app_->state().auto_reconnect.load());
  EXPECT_EQ(states_of(status_events(*shell_)).back(), "disconnected");
}

// Node 1 bears the name of the selector group itself. Although it is the selected node, PROXY must
// end up on Node 2, while FINAL still gets "PROXY", which there means the group.
TEST_F(ConnectionTest, ASelectedNodeNamedLikeACoreGroupNeverReachesTheSelector) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  cache(account(R"("enable": 1)", {node_json(1, "PROXY"), node_json(2, "Node 2")}));
  select("1", settings::ProxyMode::Global);
  auto started = vpn_start(*app_, client());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["state"], "connected");
  EXPECT_EQ(runtime_->core()->current("PROXY"), "Node 2");
  EXPECT_EQ(runtime_->core()->current("FINAL"), "PROXY");
}

TEST_F(ConnectionTest, AStartWhileConnectedRunsAgainWithANewTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  auto first = stored().connected_at_ms;
  // The times are in milliseconds; without this pause both starts could fall into the same one and
  // the comparison below would fail.
  std::this_thread::sleep_for(5ms);
  auto again = vpn_start(*app_, client());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["state"], "connected");
  EXPECT_GT(*stored().connected_at_ms, *first);
  // Two start actions: the second call goes through the runtime again and does not just repeat the
  // stored status.
  EXPECT_EQ(runtime_->count("start"), 2);
}

// Every row is refused before the runtime is asked to start anything, which is why this test needs
// no root. The first row is disabled and exhausted at once, to fix that the disabled account is
// reported first. Exhausted means a total of 100 with 0 remaining; three_nodes() has a total of 0
// with 0 remaining and still connects.
TEST_F(ConnectionTest, AStartThatCannotUseTheAccountEndsInError) {
  struct Case {
    std::string label;
    std::optional<nodeapi::MeResponse> cached;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases{
      {"disabled, also exhausted",
       account(R"("enable": 0, "traffic": {"total": 100, "remaining": 0})", {node_json(1, "a")}), "ACCOUNT_DISABLED",
       "The account key is disabled"},
      {"exhausted", account(R"("enable": 1, "traffic": {"total": 100, "remaining": 0})", {node_json(1, "a")}),
       "TRAFFIC_EXHAUSTED", "The account traffic quota is exhausted"},
      {"only pro nodes for a free account", account(R"("enable": 1)", {node_json(1, "a", true)}), "NO_AVAILABLE_NODES",
       "No available nodes can be used by this account"},
      {"no cache and no key", std::nullopt, "KEY_MISSING", "No account key is stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one application, so the previous row's cache has to go, or the row without an
    // account would find it.
    std::filesystem::remove(t_.file("account-cache.json"));
    if (c.cached) cache(*c.cached);
    auto started = vpn_start(*app_, client());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), app_error(c.code, c.message));
    EXPECT_EQ(stored(), (state::VpnStatusSnapshot{VpnState::Error, c.message, std::nullopt}));
    // The events of the earlier rows are still in the shell's list, hence only the last one is
    // looked at.
    EXPECT_EQ(states_of(status_events(*shell_)).back(), "error");
    EXPECT_FALSE(app_->state().auto_reconnect.load());
  }
  EXPECT_EQ(runtime_->count("start"), 0);
}

TEST_F(ConnectionTest, ACoreThatNeverAnswersIsProbedTwentyTimesAndStoppedOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  // The core process runs and takes requests, but answers the version probe with 503, so the start
  // sees a live process that never counts as ready.
  runtime_->knobs = json{{"status", {{"GET /version", 503}}}};
  cache(three_nodes());
  auto started = vpn_start(*app_, client());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), app_error("MIHOMO_CONTROL_UNREACHABLE",
                                       "Cannot reach mihomo control API after process start", json{{"attempts", 20}}));
  // Twenty failed probes lead to a single clean-up, and it leaves no core behind.
  EXPECT_EQ(runtime_->count("privileged:stop"), 1);
  EXPECT_FALSE(runtime_->running());
  EXPECT_EQ(stored().state, VpnState::Error);
  EXPECT_FALSE(app_->state().runtime_active.load());

  // A clean-up that fails is logged and changes nothing else.
  testing::CapturedLog log("vesk::platform::service");
  runtime_->cleanup_error = app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "macOS privileged runtime command failed");
  auto again = vpn_start(*app_, client());
  ASSERT_FALSE(again);
  // The caller still gets the reason the start failed; the clean-up's own error appears in the log
  // alone.
  EXPECT_EQ(again.error().code, "MIHOMO_CONTROL_UNREACHABLE");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(
      lines[0].starts_with("warning [mihomo] Failed to clean up Linux runtime after startup failure: AppError "
                           "{ code: \"SUDO_PROMPT_BOOTSTRAP_FAILED\""))
      << lines[0];
}

TEST_F(ConnectionTest, ASelectionTheCoreRefusesStopsTheCore) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  // The version probe succeeds here and only the selection is refused, so the failure comes when
  // the core is already up and has to be taken down again.
  runtime_->knobs = json{{"status", {{"PUT /proxies", 500}}}};
  cache(three_nodes());
  auto started = vpn_start(*app_, client());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "MIHOMO_SELECTOR_RESPONSE_ERROR");
  EXPECT_EQ(runtime_->count("stop"), 1);
  EXPECT_FALSE(runtime_->running());
  EXPECT_FALSE(app_->state().runtime_active.load());
  EXPECT_EQ(stored(), (state::VpnStatusSnapshot{VpnState::Error, "mihomo proxy group selection failed", std::nullopt}));
}

TEST_F(ConnectionTest, StopWithoutACoreStillAppliesTheStagedFile) {
  auto work = t_.data_dir / "mihomo";
  ASSERT_TRUE(mihomo_config::write_config_file(work, "config.pending.yaml", "staged\n"));
  auto stopped = vpn_stop(*app_, client());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["state"], "disconnected");
  EXPECT_EQ(read_text(work / "config.yaml"), "staged\n");
  // Nothing was marked as active, so the stop only moves the staged file and never asks the
  // runtime, which could otherwise prompt for privileges in vain.
  EXPECT_EQ(runtime_->count("stop"), 0);

  // A stop action that fails leaves the staged file and reports the error.
  ASSERT_TRUE(mihomo_config::write_config_file(work, "config.pending.yaml", "second\n"));
  // Marking the runtime as active makes the next stop call the runtime's stop action, which is
  // what fails below.
  app_->state().runtime_active.store(true);
  app_->state().auto_reconnect.store(true);
  runtime_->stop_error = app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "macOS privileged runtime command failed");
  auto failed = vpn_stop(*app_, client());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), *runtime_->stop_error);
  EXPECT_EQ(read_text(work / "config.pending.yaml"), "second\n");
  // Automatic reconnection is switched off even though the stop failed, so the wish to disconnect
  // outlives the error.
  EXPECT_FALSE(app_->state().auto_reconnect.load());
}

TEST_F(ConnectionTest, ToggleFallsBackToAStopOnlyWhenTheConnectionLooksActive) {
  runtime_->status_error = app_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command");
  auto refused = vpn_toggle(*app_, client());
  // The stored status does not look active yet, so the failed probe is simply returned: nothing is
  // stopped and no event goes out.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), *runtime_->status_error);
  EXPECT_TRUE(shell_->events_named("vpn:onStatus").empty());

  vpn_process::set_vpn_status(app_->state(), VpnState::Connected);
  testing::CapturedLog log("vesk::commands::vpn");
  auto stopped = vpn_toggle(*app_, client());
  // The stop's own status probe fails too; its final read falls back to
  // the stored status, which the stop set to "disconnected".
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["state"], "disconnected");
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      lines[0].starts_with("warning [vpn] Status probe failed while toggling an active runtime; attempting "
                           "stop: AppError { code: \"PRIVILEGED_COMMAND_FAILED\""))
      << lines[0];
  EXPECT_EQ(runtime_->count("stop"), 1);
}

TEST_F(ConnectionTest, StatusChangesFollowTheirRule) {
  auto& state = app_->state();
  (void)state.traffic_snapshot.set({5, 6, 1});
  vpn_process::set_vpn_status(state, VpnState::Connected);
  auto connected_at = stored().connected_at_ms;
  ASSERT_TRUE(connected_at);
  // Becoming connected keeps the traffic totals; the loop below shows that the other four states
  // reset them.
  EXPECT_EQ(state.traffic_snapshot.get()->upload_total, 5U);

  struct Case {
    VpnState state;
    std::optional<std::string> detail;
    // Whether connected_at_ms survives the change: it does for Connecting and Reconnecting, and is
    // cleared for Disconnected and Error.
    bool keeps_time;
  };
  for (const auto& c : std::vector<Case>{{VpnState::Connecting, std::nullopt, true},
                                         {VpnState::Reconnecting, "why", true},
                                         {VpnState::Disconnected, std::nullopt, false},
                                         {VpnState::Error, "broken", false}}) {
    // Each row starts from a fresh connection with its own time and non-zero traffic, so that no
    // result is left over from the row before.
    vpn_process::set_vpn_status(state, VpnState::Connected);
    connected_at = stored().connected_at_ms;
    (void)state.traffic_snapshot.set({5, 6, 1});
    vpn_process::set_vpn_status(state, c.state, c.detail);
    EXPECT_EQ(stored(), (state::VpnStatusSnapshot{c.state, c.detail, c.keeps_time ? connected_at : std::nullopt}))
        << c.state;
    auto traffic = *state.traffic_snapshot.get();
    EXPECT_EQ(traffic.upload_total + traffic.download_total, 0U) << c.state;
    // The time was 1 before the change, so a larger value shows that the reset wrote a new
    // snapshot with the current time and did not just clear the totals.
    EXPECT_GT(traffic.updated_at_ms, 1U);
  }
}

TEST_F(ConnectionTest, AStatusReadAdoptsARunningCoreWithItsControlEndpoint) {
  // The configuration the earlier run left behind names its own endpoint.
  auto work = t_.data_dir / "mihomo";
  ASSERT_TRUE(mihomo_config::write_config_file(
      work, "config.yaml", "\"external-controller\": \"127.0.0.1:45678\"\n\"secret\": \"earlier-secret\"\n"));
  runtime_->work_dir.reset();
  // The runtime reports a running core although this application never started one, as after a
  // restart of the application alone.
  runtime_->core_running = true;
  auto status = current_vpn_status(*app_);
  ASSERT_TRUE(status) << status.error();
  // Connected, but without a time: when the earlier run connected is not known, so none is made
  // up.
  EXPECT_EQ(*status, (state::VpnStatusSnapshot{VpnState::Connected, std::nullopt, std::nullopt}));
  EXPECT_EQ(stored(), *status);
  EXPECT_TRUE(app_->state().runtime_active.load());
  // The control port and secret are process-wide values; adopting the core sets them from the
  // file, so that later requests reach that core with its own secret.
  EXPECT_EQ(constants::CONTROL_API_PORT.get(), 45678);
  EXPECT_EQ(constants::CONTROL_API_SECRET.get(), "earlier-secret");

  // From now on the stored snapshot is the answer and nothing is probed.
  EXPECT_TRUE(current_vpn_status(*app_));
  // The count covers both reads: the first one probed, the second was answered from the snapshot.
  EXPECT_EQ(runtime_->count("status"), 1);
}

TEST_F(ConnectionTest, WithNoCoreTheStoredStatusIsReturnedUnchanged) {
  vpn_process::set_vpn_status(app_->state(), VpnState::Error, "earlier failure");
  auto status = current_vpn_status(*app_);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (state::VpnStatusSnapshot{VpnState::Error, "earlier failure", std::nullopt}));
  EXPECT_FALSE(app_->state().runtime_active.load());
  EXPECT_FALSE(vpn_is_active(*app_));

  runtime_->status_error = app_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command");
  // A failed probe makes the status read fail, whereas vpn_is_active below turns the same failure
  // into plain "not active".
  EXPECT_FALSE(vpn_get_status(*app_));
  EXPECT_TRUE(shell_->events_named("vpn:onStatus").empty());
  EXPECT_FALSE(vpn_is_active(*app_));
}

TEST_F(ConnectionTest, TrafficIsReadFromTheCoreOnlyWhileConnected) {
  vpn_process::set_vpn_status(app_->state(), VpnState::Connecting);
  (void)app_->state().traffic_snapshot.set({5, 6, 1});
  auto traffic = vpn_get_traffic(*app_, client());
  ASSERT_TRUE(traffic) << traffic.error();
  EXPECT_EQ((*traffic)["uploadTotal"], 0);
  EXPECT_EQ((*traffic)["downloadTotal"], 0);
  EXPECT_GT((*traffic)["sampledAtMs"].get<std::uint64_t>(), 1U);
  // The zeros are stored as well as returned, with the same time: the old 5 and 6 must not show up
  // again later.
  EXPECT_EQ(app_->state().traffic_snapshot.get()->updated_at_ms, (*traffic)["sampledAtMs"].get<std::uint64_t>());

  // Connected, but nobody answers on the control port.
  app_->state().runtime_active.store(true);
  vpn_process::set_vpn_status(app_->state(), VpnState::Connected);
  (void)app_->state().traffic_snapshot.set({5, 6, 1});
  auto failed = vpn_get_traffic(*app_, client());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "MIHOMO_CONTROL_UNREACHABLE");
  // A failed read while connected keeps the last known totals, unlike the reset in the unconnected
  // case above.
  EXPECT_EQ(app_->state().traffic_snapshot.get()->upload_total, 5U);
}

TEST_F(ConnectionTest, TheInstalledCoreMustBeARootOwnedFileOnlyItsOwnerMayWrite) {
  auto layout = runtime::PrivilegedLayout::under_root(t_.root.path() / "trust");
  const uid_t uid = 1000;
  const auto core = runtime::core_file(layout, uid);
  std::filesystem::create_directories(core.parent_path());
  // Runs the check again on the file as it is at that moment; the steps below change the file
  // between calls.
  auto check = [&] { return vpn_process::ensure_runtime_binary_staged(layout, uid); };
  const json path{{"path", util::path_to_string(core)}};

  EXPECT_EQ(check().error(), app_error("MIHOMO_BINARY_NOT_FOUND", "mihomo binary not found for this platform", path));
  // Another account's core, or the one all accounts once shared, is never this account's.
  install_core(runtime::core_file(layout, uid + 1), 0755);
  install_core(layout.state_dir / "mihomo", 0755);
  EXPECT_EQ(check().error().code, "MIHOMO_BINARY_NOT_FOUND");
  // Something exists at the path now, but it is a directory, which counts as not found.
  std::filesystem::create_directory(core);
  EXPECT_EQ(check().error().code, "MIHOMO_BINARY_NOT_FOUND");
  std::filesystem::remove(core);
  install_core(core.parent_path() / "real", 0755);
  // The link leads to a regular file of mode 0755, so it is refused for being a link and not for
  // what it points to.
  std::filesystem::create_symlink("real", core);
  EXPECT_EQ(check().error().code, "MIHOMO_BINARY_NOT_FOUND");
  std::filesystem::remove(core);

  // Group-writable, writable by others, and both. Without root these files also belong to the
  // wrong owner, and the error must still be the one about writing, so the mode is judged before
  // the owner.
  for (mode_t mode : {0775, 0757, 0777}) {
    install_core(core, mode);
    EXPECT_EQ(check().error(),
              app_error("MIHOMO_BINARY_UNTRUSTED", "The mihomo binary is writable by non-owner users", path))
        << std::oct << mode;
  }
  install_core(core, 0755);
  // Skips just the rest: the checks above have already run and their failures still count.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and give away files";
  EXPECT_EQ(*check(), core);
  // The mode is still 0755, so ownership is the one thing left to refuse.
  ASSERT_EQ(::chown(core.c_str(), 65534, 65534), 0);
  EXPECT_EQ(check().error(), app_error("MIHOMO_BINARY_UNTRUSTED", "The mihomo binary is not owned by root", path));
}

TEST_F(ConnectionTest, TheConfigurationFollowsTheAccountAndTheSettings) {
  auto work = t_.data_dir / "mihomo";
  // Loads the file again on each call and takes the second group by position, so it depends on the
  // order in which the groups are written.
  auto proxy_members = [&] {
    auto doc = YAML::LoadFile((work / "config.yaml").string());
    std::vector<std::string> members;
    for (const auto& m : doc["proxy-groups"][1]["proxies"]) members.push_back(m.as<std::string>());
    return members;
  };
  select("2", settings::ProxyMode::Smart);
  auto written = write_account_config(*app_, three_nodes(), false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, work / "config.yaml");
  // AUTO stays in front, then the selected Node 2, then the others in the account's order.
  EXPECT_EQ(proxy_members(), (std::vector<std::string>{"AUTO", "Node 2", "Node 1", "Node 3"}));

  // A selected node the account may not use is not put first.
  auto mixed = account(R"("enable": 1)", {node_json(1, "Node 1"), node_json(2, "Node 2", true)});
  ASSERT_TRUE(write_account_config(*app_, mixed, false));
  EXPECT_EQ(proxy_members(), (std::vector<std::string>{"AUTO", "Node 1"}));

  // A disabled account writes nothing and drops a staged file.
  ASSERT_TRUE(write_account_config(*app_, three_nodes(), true));
  auto before = read_text(work / "config.yaml");
  auto disabled = account(R"("enable": 0)", {node_json(1, "Node 1")});
  auto skipped = write_account_config(*app_, disabled, false);
  ASSERT_TRUE(skipped);
  // The skipped write is a success and still names the active file, so a path in the result does
  // not prove that anything was written.
  EXPECT_EQ(*skipped, work / "config.yaml");
  EXPECT_EQ(read_text(work / "config.yaml"), before);
  EXPECT_FALSE(std::filesystem::exists(work / "config.pending.yaml"));

  // Nodes that all fail to render drop the staged file and report it.
  ASSERT_TRUE(write_account_config(*app_, three_nodes(), true));
  // The account may use this node, but its type cannot be rendered. That gives
  // NO_RENDERABLE_NODES, not the NO_AVAILABLE_NODES of an account with nothing it may use.
  auto unusable =
      account(R"("enable": 1)",
              {json{{"node_id", 1}, {"node_name", "x"}, {"node_type", "bogus"}, {"connect_add", "h"}, {"node_port", 1}}
                   .dump()});
  auto none = write_account_config(*app_, unusable, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "NO_RENDERABLE_NODES");
  EXPECT_FALSE(std::filesystem::exists(work / "config.pending.yaml"));
}

TEST_F(ConnectionTest, TheWatchdogRestartsAKilledCore) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  auto first = *stored().connected_at_ms;
  spawn_tun_recovery_watchdog(*app_);
  // The core ends without vpn_stop, so auto_reconnect stays on; that is what tells a crash from a
  // disconnect by the user.
  runtime_->core()->kill_hard();

  // Two starts: the one made by connect() and the watchdog's restart. The count alone would not
  // do, since it can rise before the status is written.
  ASSERT_TRUE(eventually([&] { return runtime_->count("start") == 2 && stored().state == VpnState::Connected; }))
      << stored().state;
  EXPECT_GT(*stored().connected_at_ms, first);
  EXPECT_TRUE(app_->state().auto_reconnect.load());
  auto states = states_of(status_events(*shell_));
  EXPECT_NE(std::find(states.begin(), states.end(), "reconnecting"), states.end());
  // The status turns to connected before the repair is over, so the last event is read only once
  // `recovering` is cleared.
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));
  EXPECT_EQ(states_of(status_events(*shell_)).back(), "connected");
  EXPECT_GE(tray_->refreshes.load(), 2);
}

// The application's set-up starts the watchdog: a core killed after a
// connect comes back with no watchdog of the test's own.
TEST_F(ConnectionTest, TheSetUpStartsTheWatchdog) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  // The watchdog is running before there is any connection, so it must also let the time before
  // the connect pass without acting.
  setup_app(*app_);
  connect();
  runtime_->core()->kill_hard();
  EXPECT_TRUE(eventually([&] { return runtime_->count("start") == 2 && stored().state == VpnState::Connected; }))
      << "no watchdog restarted the killed core: " << runtime_->count("start") << " start(s)";
}

// While the core is down another account takes its port: the watchdog's
// probes reach that listener but send it nothing, so the secret stays ours.
TEST_F(ConnectionTest, TheWatchdogSendsNothingToAListenerOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  const std::string secret = constants::CONTROL_API_SECRET.get();
  // Makes each restart fail, so no new core can take the port back from the listener.
  runtime_->start_error = app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "Linux privileged runtime command failed");
  runtime_->core()->kill_hard();
  // Can bind only after the core was killed and let go of the port, and stands before the watchdog
  // is spawned, so that the very first check already meets it.
  testing::ForeignListener thief(constants::CONTROL_API_PORT.get(), 65534);
  ASSERT_TRUE(thief.listening());
  spawn_tun_recovery_watchdog(*app_);

  ASSERT_TRUE(eventually([&] { return stored().state == VpnState::Error; })) << stored().state;
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));
  // The first check and the probe before each of the five attempts.
  EXPECT_TRUE(thief.wait_settled(6, std::chrono::seconds(10))) << thief.accepted() << " accepted";
  // The connections were accepted, six in number, but not a byte arrived, so no request carrying
  // the secret was sent.
  EXPECT_EQ(thief.received(), "");
}

TEST_F(ConnectionTest, TheWatchdogGivesUpAfterFiveFailedStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  testing::CapturedLog log("vesk::commands::vpn");
  spawn_tun_recovery_watchdog(*app_);
  // Set before the kill; otherwise a quick first attempt could still bring the core back.
  runtime_->start_error = app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", "macOS privileged runtime command failed");
  runtime_->core()->kill_hard();

  ASSERT_TRUE(eventually([&] { return stored().state == VpnState::Error; })) << stored().state;
  EXPECT_EQ(stored().detail, "macOS privileged runtime command failed");
  EXPECT_FALSE(app_->state().auto_reconnect.load());
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));

  std::vector<std::string> attempts;
  for (const auto& line : log.lines()) {
    // 39 characters reach just past the attempt number: "warning [watchdog] Reconnect attempt " is
    // 37, then the digit and a blank. The rest of the line, with the error, is cut off.
    if (line.find("[watchdog] Reconnect attempt") != std::string::npos) attempts.push_back(line.substr(0, 39));
  }
  EXPECT_EQ(attempts, (std::vector<std::string>{
                          "warning [watchdog] Reconnect attempt 1 ", "warning [watchdog] Reconnect attempt 2 ",
                          "warning [watchdog] Reconnect attempt 3 ", "warning [watchdog] Reconnect attempt 4 ",
                          "warning [watchdog] Reconnect attempt 5 "}));
  auto events = status_events(*shell_);
  int reconnecting_with_detail = 0;
  for (const auto& e : events) {
    if (e["state"] == "reconnecting" && e["detail"] == "macOS privileged runtime command failed") {
      ++reconnecting_with_detail;
    }
  }
  // One event per failed attempt. A reconnecting event without this detail, such as one sent
  // before the first failure, is not counted.
  EXPECT_EQ(reconnecting_with_detail, 5);
  EXPECT_EQ(events.back()["state"], "error");
}

TEST_F(ConnectionTest, AStartWritesTheAccountARefreshCachedWhileItWaited) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  cache(three_nodes());
  std::optional<Result<json>> started;
  {
    // The start reads the cache, then waits here for the configuration write
    // while a refresh replaces the cache.
    std::optional<tasks::OperationLock::Guard> guard(app_->state().account_lock.lock());
    std::thread start([&] { started = vpn_start(*app_, client()); });
    // One waiter on the lock means that the start has got past its first read of the cache, so the
    // replacement below comes after it.
    ASSERT_TRUE(eventually([&] { return app_->state().account_lock.waiting() == 1; }));
    cache(account(R"("enable": 1)", {node_json(8, "Node 8")}));
    guard.reset();
    start.join();
  }
  ASSERT_TRUE(*started) << started->error();
  // Node 8 is only in the replaced cache, so the start must have read the account again once it
  // held the lock.
  EXPECT_EQ(runtime_->core()->current("PROXY"), "Node 8");
}

TEST_F(ConnectionTest, TheWatchdogDoesNotRestartACoreStoppedWhileItWaitedForTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  std::thread user_stop;
  std::atomic<bool> queued{false};
  runtime_->on_stop = [&](App& app) {
    // The hook acts on the first stop alone; later stops pass through.
    if (queued.load()) return;
    // The user's stop queues for vpn_lock while the watchdog's stop holds
    // it, and so gets it before the watchdog's start.
    user_stop = std::thread([&app] {
      auto guard = app.state().vpn_lock.lock();
      app.state().auto_reconnect.store(false);
    });
    while (app.state().vpn_lock.waiting() == 0) std::this_thread::yield();
    queued = true;
  };
  spawn_tun_recovery_watchdog(*app_);
  runtime_->core()->kill_hard();
  ASSERT_TRUE(eventually([&] { return queued.load(); }));
  user_stop.join();
  // `recovering` may be clear before the repair has begun or after it has ended; asking for a
  // state other than Reconnecting as well leaves out the time in between.
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load() && stored().state != VpnState::Reconnecting; }));
  // Only connect()'s own start: once the watchdog got the lock back it found auto_reconnect off
  // and left the core stopped.
  EXPECT_EQ(runtime_->count("start"), 1);
  EXPECT_EQ(stored().state, VpnState::Disconnected);
}

// "disconnected" reaches the page only once the core has ended: no core runs
// when it is emitted, and no core starts while it is the latest status. Five
// times the core is killed, the watchdog repairs it, and the user
// disconnects: after the repair, or during the repair's start (the user's
// stop then waits for it). After each disconnect the core's process is gone.
TEST_F(ConnectionTest, DisconnectedIsShownOnlyOnceTheCoreHasEnded) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  // The hooks run on the thread that emits or starts, which may be the test's, the watchdog's or
  // the user's, so `latest` and `faults` are shared under this lock.
  std::mutex mutex;
  std::vector<std::string> faults;
  std::string latest;
  shell_->on_emit = [&](std::string_view event, std::string_view payload) {
    if (event != "vpn:onStatus") return;
    const std::string state = json::parse(payload)["state"];
    std::lock_guard lock(mutex);
    latest = state;
    // Faults are collected and not asserted on the spot, since a fatal assertion in a hook would
    // leave only the hook.
    if (state == "disconnected" && runtime_->running()) faults.push_back("\"disconnected\" while a core runs");
  };
  std::thread user_stop;
  std::atomic<bool> stop_in_next_start{false};
  std::atomic<bool> user_stopped{false};
  runtime_->on_start = [&](App& app) {
    {
      std::lock_guard lock(mutex);
      if (latest == "disconnected") faults.push_back("a core started while \"disconnected\" was shown");
    }
    // exchange lets one start alone trigger the user's stop and clears the flag for the starts
    // that follow.
    if (!stop_in_next_start.exchange(false)) return;
    // The toggle needs vpn_lock, which the repair holds during this start, so it has to run on a
    // thread of its own. The hook waits until it is queued, or already done, before letting the
    // start go on.
    user_stop = std::thread([&app, &user_stopped] {
      auto stopped = vpn_toggle(app, *app.state().http_client);
      EXPECT_EQ(stopped ? (*stopped)["state"].get<std::string>() : stopped.error().message, "disconnected");
      user_stopped = true;
    });
    while (app.state().vpn_lock.waiting() == 0 && !user_stopped.load()) std::this_thread::yield();
  };
  cache(three_nodes());
  spawn_tun_recovery_watchdog(*app_);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto connected = vpn_toggle(*app_, client());
    ASSERT_TRUE(connected) << connected.error();
    ASSERT_EQ((*connected)["state"], "connected");
    const int starts = runtime_->count("start");
    // Rounds 1 and 3 disconnect during the repair's start, rounds 0, 2 and 4 after the repair.
    const bool during_the_repair = round % 2 == 1;
    // Set after the connect and before the kill, so that the start it hits is the repair's and not
    // the user's own.
    stop_in_next_start = during_the_repair;
    runtime_->core()->kill_hard();
    ASSERT_TRUE(eventually([&] { return runtime_->count("start") == starts + 1; }));
    // Kept from before the disconnect, so that the process can still be looked for by number
    // afterwards.
    pid_t core = runtime_->core()->pid();
    if (during_the_repair) {
      ASSERT_TRUE(eventually([&] { return user_stopped.load(); }));
      user_stop.join();
      user_stopped = false;
    } else {
      ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load() && stored().state == VpnState::Connected; }))
          << stored().state;
      auto stopped = vpn_toggle(*app_, client());
      ASSERT_TRUE(stopped) << stopped.error();
      EXPECT_EQ((*stopped)["state"], "disconnected");
    }
    EXPECT_FALSE(runtime_->core()->running()) << "core " << core;
    // Signal 0 sends nothing and only asks whether the process exists. An ended process that
    // nobody has waited for still exists, so this also demands that the core was reaped.
    EXPECT_NE(::kill(core, 0), 0) << "core " << core << " still exists";
    ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));
    EXPECT_EQ(stored().state, VpnState::Disconnected);
    EXPECT_EQ(states_of(status_events(*shell_)).back(), "disconnected");
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A stop while the watchdog's check is waiting for the core's answer: the
// probe fails because the core has gone, and the stop's "disconnected" stands.
TEST_F(ConnectionTest, AStopDuringTheChecksProbeIsNotTakenForASilentCore) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  // Each check's probe is out for a second (the probe allows 1.5 s).
  runtime_->core()->set_knobs(json{{"replyDelayMs", {{"GET /version", 1000}}}});
  spawn_tun_recovery_watchdog(*app_);
  // Gives the sped-up watchdog time to send a probe, yet stays well below the second the answer
  // takes, so the stop falls in between.
  std::this_thread::sleep_for(300ms);
  auto stopped = vpn_stop(*app_, client());
  ASSERT_TRUE(stopped) << stopped.error();
  // The probe that was out has failed by now and the check has ended.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));
  EXPECT_EQ(stored().state, VpnState::Disconnected);
  auto states = states_of(status_events(*shell_));
  // Checks the whole list, since a wrongly begun repair might have been overwritten by a later
  // "disconnected".
  EXPECT_EQ(std::find(states.begin(), states.end(), "reconnecting"), states.end()) << ::testing::PrintToString(states);
  EXPECT_EQ(states.back(), "disconnected");
}

class GatedWatchdogTest : public ConnectionTest {
 protected:
  std::shared_ptr<tasks::Clock> make_clock() override { return clock_; }
  // Created with the fixture and shared with the application, so the test can hold and release the
  // very clock the watchdog waits on.
  std::shared_ptr<testing::GatedClock> clock_ = std::make_shared<testing::GatedClock>();
};

TEST_F(GatedWatchdogTest, AStopDuringTheRepairsProbeWinsOverTheProbesAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  // The core stops answering: the watchdog's check (after its one period)
  // fails and its repair waits at the gate before probing again.
  runtime_->core()->set_knobs(json{{"status", {{"GET /version", 500}}}});
  // Set before the watchdog is spawned: its first wait passes, the next one is held.
  clock_->hold_after(1);
  spawn_tun_recovery_watchdog(*app_);
  ASSERT_TRUE(eventually([&] { return clock_->holding() == 1 && stored().state == VpnState::Reconnecting; }))
      << stored().state;
  {
    // The user's stop has taken vpn_lock when the repair's probe gets its answer.
    auto guard = app_->state().vpn_lock.lock();
    // The core answers again before the gate opens, so the repair's probe succeeds and the repair
    // would like to report "connected".
    runtime_->core()->set_knobs(json::object());
    clock_->release();
    // Waits for the right outcome, the repair queued for the lock, or the wrong one, so that a
    // wrong write is seen at once and not after the time limit.
    ASSERT_TRUE(
        eventually([&] { return app_->state().vpn_lock.waiting() == 1 || stored().state == VpnState::Connected; }));
    EXPECT_EQ(stored().state, VpnState::Reconnecting);  // nothing written behind the stop's back
    // With vpn_lock already held by the test, the user's stop is played by its two steps:
    // reconnection off, then the inner stop.
    app_->state().auto_reconnect.store(false);
    auto stopped = stop_runtime_inner(*app_, client());
    ASSERT_TRUE(stopped) << stopped.error();
  }
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));
  EXPECT_EQ(stored().state, VpnState::Disconnected);
  EXPECT_EQ(runtime_->count("start"), 1);
  auto states = states_of(status_events(*shell_));
  EXPECT_EQ(states.back(), "disconnected");
  EXPECT_EQ(std::count(states.begin(), states.end(), "connected"), 1) << "only the first connect's";
}

// The user disconnects while the watchdog runs: it goes on with its periods
// but never probes, repairs or restarts the core the user stopped.
TEST_F(GatedWatchdogTest, AfterTheUsersDisconnectTheWatchdogLeavesTheCoreStopped) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  // Nothing is held: the gate only counts the watchdog's periods (the only
  // waits of a second or more here).
  clock_->hold_when([](tasks::Clock::duration wait) { return wait >= 1s; });
  clock_->release();
  connect();
  spawn_tun_recovery_watchdog(*app_);
  ASSERT_TRUE(eventually([&] { return clock_->held() >= 1; }));

  auto stopped = vpn_stop(*app_, client());
  ASSERT_TRUE(stopped) << stopped.error();
  // Taken right after the stop; any event the watchdog sends later would raise the number.
  const auto events_at_stop = status_events(*shell_).size();
  // Two whole periods at least after the stop.
  const int periods_at_stop = clock_->held();
  // Three more, because the wait under way at the stop began before it. With 4 counted then,
  // reaching 7 means that waits 5 and 6 passed entirely after the stop.
  ASSERT_TRUE(eventually([&] { return clock_->held() >= periods_at_stop + 3; }));

  EXPECT_EQ(stored().state, VpnState::Disconnected);
  EXPECT_EQ(runtime_->count("start"), 1) << "the watchdog restarted the core the user stopped";
  EXPECT_FALSE(app_->state().recovering.load());
  EXPECT_EQ(status_events(*shell_).size(), events_at_stop)
      << "after the user's disconnect: " << states_of(status_events(*shell_)).back();
}

class SlowWatchdogTest : public ConnectionTest {
 protected:
  std::shared_ptr<tasks::Clock> make_clock() override {
    // The watchdog's back-off pauses (a second or more) while it repairs
    // last until the test releases them.
    clock_->hold_when([this](tasks::Clock::duration wait) {
      // app_ is still null while SetUp creates the application, so waits made then pass freely, as
      // do the watchdog's ordinary periods outside a repair.
      return wait >= std::chrono::seconds(1) && app_ && app_->state().recovering.load();
    });
    return clock_;
  }
  std::shared_ptr<testing::GatedClock> clock_ = std::make_shared<testing::GatedClock>();
};

TEST_F(SlowWatchdogTest, AStopDuringAPauseEndsTheRepairWithoutARestart) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installed core must be owned by root";
  connect();
  spawn_tun_recovery_watchdog(*app_);
  runtime_->core()->kill_hard();
  // The watchdog found the core silent and now sits in its first pause.
  ASSERT_TRUE(eventually([&] { return clock_->held() == 1; }));
  EXPECT_EQ(stored().state, VpnState::Reconnecting);

  // The stop succeeds while the repair sits in its pause, so the pause must not keep vpn_lock.
  auto stopped = vpn_stop(*app_, client());
  ASSERT_TRUE(stopped) << stopped.error();
  clock_->release();
  ASSERT_TRUE(eventually([&] { return !app_->state().recovering.load(); }));
  // Still the one pause: after its release the repair saw the disconnect and ended without going
  // on to another attempt.
  EXPECT_EQ(clock_->held(), 1);
  EXPECT_EQ(stored().state, VpnState::Disconnected);
  EXPECT_EQ(runtime_->count("start"), 1);
  auto states = states_of(status_events(*shell_));
  // A repair ended by the user's stop is not a failed one, so no error may appear at any point.
  EXPECT_EQ(std::find(states.begin(), states.end(), "error"), states.end());
  EXPECT_EQ(states.back(), "disconnected");
}

}  // namespace
}  // namespace vesk::commands::vpn
