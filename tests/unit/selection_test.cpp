// Node and mode selection: validated against the cached account, applied to
// the fake proxy core while connected, stored, mirrored and announced.
#include <gtest/gtest.h>

#include "account_app.hpp"
#include "commands/commands.hpp"
#include "commands/events.hpp"
#include "commands/selection.hpp"
#include "constants.hpp"
#include "ports.hpp"

namespace vesk::commands::selection {
namespace {

using nlohmann::json;
using settings::ProxyMode;
using state::VpnState;
using testing::AccountApp;
using testing::ServedCore;
using testing::service_account;
using testing::service_node;

// A payload that does not parse fails the test through EXPECT_TRUE, and the call still goes on
// with a default value. The ASSERT macros cannot be used here, since they return nothing from a
// function that must return a Result.
Result<json> invoke(AccountApp& w, const std::string& channel, const std::string& payload = "null") {
  auto parsed = vesk::json::parse(payload);
  EXPECT_TRUE(parsed) << payload;
  return handle_invoke(w.app(), state::IpcInvokeRequest{channel, parsed ? *parsed : vesk::json::Value()});
}

// Free account: 1 "Alpha" and 2 " Beta " are free, 3 is pro-only.
const std::vector<json>& nodes() {
  // Built once and kept for the whole run, so the returned reference stays valid and connect can
  // use it in its default argument.
  static const std::vector<json> all = {service_node(1, "Alpha"), service_node(2, " Beta "),
                                        service_node(3, "Gold", true)};
  return all;
}

class Selection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prefer_unused_control_port(); }

  // Each test gets a new fixture, so it starts with this account cached; a test that wants another
  // state removes or overwrites the cache itself.
  Selection() { w.store_cache(service_account(nodes())); }

  // Connected to the fake core serving the rendered configuration of the
  // buildable nodes ("PROXY" on "Alpha", "FINAL" on "DIRECT").
  void connect(const std::vector<json>& served_nodes = {nodes()[0], nodes()[1]}) {
    // The status turns to Connected only after the core is ready, so a live change made by a test
    // finds a core that answers.
    core = std::make_unique<ServedCore>(served_nodes);
    ASSERT_TRUE(core->ready()) << core->core().stderr_text();
    w.set_status(VpnState::Connected);
  }

  // Needs connect first, because core is null until then.
  std::optional<std::string> group(const std::string& name) { return core->core().current(name); }

  AccountApp w;
  // Declared after w, so the core is destroyed before the application state.
  std::unique_ptr<ServedCore> core;
};

TEST_F(Selection, GetReadsTheStoredChoice) {
  EXPECT_EQ(*invoke(w, "selection:get"), (json{{"mode", "split"}, {"nodeId", nullptr}}));
  // The stored id is trimmed on reading, " 7 " to "7", and is not checked against the account,
  // which has no node 7.
  w.store_settings(R"({"proxyMode": "global", "selectedNodeId": " 7 "})");
  EXPECT_EQ(*invoke(w, "selection:get"), (json{{"mode", "global"}, {"nodeId", "7"}}));
  // Settings that do not parse are reported as an error; the defaults are not put in their place.
  w.store_settings("{");
  EXPECT_EQ(invoke(w, "selection:get").error().code, "DATA_STORE_INVALID_JSON");
}

TEST_F(Selection, AModeAloneWhileDisconnectedIsStoredAndAnnounced) {
  // The request below names no node, so this stored id must come back in the answer and in the
  // event.
  w.store_settings(R"({"selectedNodeId": "2"})");
  std::filesystem::remove(w.t().file("account-cache.json"));  // not needed for a mode alone
  auto r = invoke(w, "selection:set", R"({"mode": "global"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"mode", "global"}, {"nodeId", "2"}}));
  EXPECT_EQ(*invoke(w, "selection:get"), *r);
  auto events = w.a.shell->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "selection:onChange");
  EXPECT_EQ(events[0].payload, R"({"mode":"global","nodeId":"2"})");
  EXPECT_EQ(events[1].name, "settings:onChange");
  EXPECT_EQ(w.a.tray->refreshes.load(), 1);
  EXPECT_EQ(*w.app().state().tray_mode.get(), "mode.global");
  // The first zero-length wait takes the pending signal, so the second one finds nothing left.
  EXPECT_TRUE(w.app().state().settings_changed.wait_for(*w.a.clock, std::chrono::seconds(0)));
  EXPECT_FALSE(w.app().state().settings_changed.wait_for(*w.a.clock, std::chrono::seconds(0)));
}

TEST_F(Selection, ANodeThatIsNotBuildableLeavesTheSettingsAsTheyAre) {
  // The uneven spacing matters: the text is compared whole at the end, so even a rewrite with the
  // same values would show.
  const std::string stored = "{\n  \"proxyMode\" : \"smart\",\n  \"selectedNodeId\": \"1\"\n}\n";
  w.store_settings(stored);
  // A requested id must match exactly. "3" is pro-only, "99" is unknown, " 1" and "1 " are not
  // trimmed as a stored id is, and "01" is not read as the number 1.
  for (const std::string id : {"3", " 1", "1 ", "99", "", "01"}) {
    SCOPED_TRACE("[" + id + "]");
    // The mode is valid on its own, which shows that a bad node rejects the whole request and not
    // just its own half.
    auto r = invoke(w, "selection:set", json{{"nodeId", id}, {"mode", "global"}}.dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app_error("NODE_NOT_SELECTABLE", "The selected node is unavailable for this account",
                                   json{{"nodeId", id}}));
  }
  EXPECT_EQ(w.file_text("settings.json"), stored);
  EXPECT_TRUE(w.a.shell->events().empty());
  EXPECT_EQ(w.a.tray->refreshes.load(), 0);
}

TEST_F(Selection, ANodeNeedsTheNodeData) {
  std::filesystem::remove(w.t().file("account-cache.json"));
  auto r = invoke(w, "selection:set", R"({"nodeId": "1"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error("NODE_DATA_NOT_READY", "Node data is not available yet"));
  // No value means no file: the refused request did not create the settings either.
  EXPECT_EQ(w.file_text("settings.json"), std::nullopt);
}

TEST_F(Selection, EachModeSetsTheCoresGroups) {
  connect();
  w.store_settings(R"({"selectedNodeId": "2"})");
  struct Case {
    std::string payload;
    std::string proxy, final_member;
  };
  // The cases run in order against one core and one store, so each builds on the last. The fourth
  // stores node 1 with global; the fifth sends only node 2, keeps global, and so expects "Beta"
  // with FINAL on "PROXY". Smart puts PROXY on "AUTO" whatever node is stored.
  const std::vector<Case> cases = {
      {R"({"mode": "smart"})", "AUTO", "DIRECT"}, {R"({"mode": "global"})", "Beta", "PROXY"},
      {R"({"mode": "split"})", "Beta", "DIRECT"}, {R"({"mode": "global", "nodeId": "1"})", "Alpha", "PROXY"},
      {R"({"nodeId": "2"})", "Beta", "PROXY"},    {R"({"mode": "smart"})", "AUTO", "DIRECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = invoke(w, "selection:set", c.payload);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(group("PROXY"), c.proxy);
    EXPECT_EQ(group("FINAL"), c.final_member);
    EXPECT_EQ(*invoke(w, "selection:get"), *r);
  }
}

TEST_F(Selection, AStoredNodeNoLongerBuildableIsReplacedLiveButNotInTheStore) {
  connect();
  // Node 3 is pro-only, so the live core falls back to "Alpha" while the answer still carries "3".
  w.store_settings(R"({"selectedNodeId": "3"})");
  auto r = invoke(w, "selection:set", R"({"mode": "global"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"mode", "global"}, {"nodeId", "3"}}));
  EXPECT_EQ(group("PROXY"), "Alpha");
  EXPECT_EQ(group("FINAL"), "PROXY");
}

TEST_F(Selection, ANodeTheCoreRefusesIsNotStored) {
  // The cached account still lists node 2, so the request passes the account check and is refused
  // by the core itself.
  connect({nodes()[0]});  // the core does not know "Beta"
  w.store_settings(R"({"selectedNodeId": "1"})");
  // Gives the tray state known values, node "1" and "mode.split", for the checks after the
  // failure.
  ASSERT_TRUE(hydrate_settings_state(w.app(), *settings::load(w.app().env())));
  const auto before = w.file_text("settings.json");
  auto r = invoke(w, "selection:set", R"({"nodeId": "2", "mode": "global"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "MIHOMO_SELECTOR_RESPONSE_ERROR");
  EXPECT_EQ(w.file_text("settings.json"), before);
  EXPECT_EQ(*w.app().state().tray_selected_node_id.get(), std::optional<std::string>("1"));
  EXPECT_EQ(*w.app().state().tray_mode.get(), "mode.split");
  EXPECT_EQ(group("FINAL"), "DIRECT");  // never reached
  EXPECT_TRUE(w.a.shell->events().empty());
}

TEST_F(Selection, AFailedSaveRollsTheCoreBack) {
  connect();
  w.store_settings(R"({"proxyMode": "split", "selectedNodeId": "1"})");
  const auto before = w.file_text("settings.json");
  // Only writes of settings.json fail; for other files the hook returns no fault.
  w.app().env().store_write_fault = [](std::string_view file) -> std::optional<std::string> {
    if (file == "settings.json") return "read-only file system";
    return std::nullopt;
  };
  // Both halves change, so there are two groups to roll back: PROXY from "Beta" to "Alpha" and
  // FINAL from "PROXY" to "DIRECT".
  auto r = change_selection(w.app(), w.client(), std::string("2"), ProxyMode::Global);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DATA_STORE_WRITE_FAILED");
  EXPECT_EQ((*r.error().details)["reason"], "read-only file system");
  EXPECT_EQ(group("PROXY"), "Alpha");
  EXPECT_EQ(group("FINAL"), "DIRECT");
  EXPECT_EQ(w.file_text("settings.json"), before);
  EXPECT_TRUE(w.a.shell->events().empty());
}

TEST_F(Selection, NoBuildableNodeCannotBeAppliedInAnyMode) {
  // Replaces the fixture's account with one whose single node is pro-only. No core is started, so
  // the error expected below does not depend on one answering.
  w.store_cache(service_account({service_node(3, "Gold", true)}));
  w.set_status(VpnState::Connected);
  // Smart is included because it too needs a buildable node, although it names none.
  for (auto mode : {ProxyMode::Smart, ProxyMode::Split}) {
    settings::UserSettings s;
    s.proxy_mode = mode;
    auto r = apply_live_selection(w.app(), w.client(), s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app_error("NO_AVAILABLE_NODES", "No available nodes can be selected"));
  }
  // Not connected: nothing to apply, nothing to check.
  w.set_status(VpnState::Connecting);
  EXPECT_TRUE(apply_live_selection(w.app(), w.client(), settings::UserSettings{}));
}

}  // namespace
}  // namespace vesk::commands::selection
