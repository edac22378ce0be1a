// The account channels against the fake account service (and, for latency
// tests, the fake proxy core): what each sends, stores, emits and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "account_app.hpp"
#include "commands/commands.hpp"
#include "constants.hpp"
#include "ports.hpp"

namespace vesk::commands {
namespace {

using nlohmann::json;
using state::VpnState;
using testing::AccountApp;
using testing::ScriptedReply;
using testing::service_account;
using testing::service_node;

// Compares equal to the empty optional that file_text gives when a file is not there, so a check
// against it says the file must not exist.
constexpr auto kNoFile = std::nullopt;

// Sends one request through handle_invoke, the same way for all the tests below. The payload is
// JSON text, not a built value, so that a case can hold what a json object can't, such as the same
// key twice. The parser is spelled vesk::json in full because plain json names the nlohmann type
// here.
Result<json> invoke(AccountApp& w, const std::string& channel, const std::string& payload = "null") {
  auto parsed = vesk::json::parse(payload);
  // EXPECT and not ASSERT, since a fatal check can't be used in a function that returns a value.
  // Text that doesn't parse marks the test as failed and the call goes on with an empty Value.
  EXPECT_TRUE(parsed) << payload;
  return handle_invoke(w.app(), state::IpcInvokeRequest{channel, parsed ? *parsed : vesk::json::Value()});
}

// Keeps the order the shell recorded and drops the payloads, so a comparison with a list checks
// which events were sent, how many and in what order.
std::vector<std::string> event_names(AccountApp& w) {
  std::vector<std::string> names;
  for (const auto& event : w.a.shell->events()) names.push_back(event.name);
  return names;
}

// Free account: nodes 1 and 2 are free, 3 is pro-only.
json free_account(const std::string& uuid = "u-1") {
  // The last argument of service_node marks a pro-only node. For the account, false means it is
  // not pro, and the 1 makes it enabled; tests that want a disabled account pass 0 there.
  return service_account({service_node(1, "Alpha"), service_node(2, "Beta"), service_node(3, "Gold", true)}, false, 1,
                         uuid);
}

// GoogleTest builds a new fixture for each test, so nothing stored in w carries over to the next
// one. Tests that walk through a table make their own AccountApp per case for the same reason:
// files, events and recorded queries would otherwise add up from case to case.
class AccountCommands : public ::testing::Test {
 protected:
  // Runs once, before the first fixture and its application are built, so every test of the suite
  // starts with the port already chosen.
  static void SetUpTestSuite() { testing::prefer_unused_control_port(); }
  AccountApp w;
};

// ---- key:replace ----------------------------------------------------------

TEST_F(AccountCommands, AFailedKeyReplaceChangesNothingAndSendsNoEvent) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    AppError error;
  };
  // Three replies that must not replace a key: a refusal by status 401, an enabled account with an
  // empty node list, and an enabled account whose one node has nothing but an id. The last two
  // give the same error, so a node that can't be read counts as no node.
  const std::vector<Case> cases = {
      {"Rejected", ScriptedReply::json(R"({"message":"no"})", 401),
       app_error("KEY_INVALID", "The account key was rejected")},
      {"EnabledWithoutNodes", ScriptedReply::json(service_account({}).dump()),
       app_error("NODE_API_EMPTY_NODES",
                 "The account service returned no usable node data; the stored key was not changed")},
      {"EnabledWithoutReadableNodes", ScriptedReply::json(service_account({json{{"node_id", "x"}}}).dump()),
       app_error("NODE_API_EMPTY_NODES",
                 "The account service returned no usable node data; the stored key was not changed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountApp fresh;
    fresh.store_key("old-key");
    fresh.store_cache(free_account("old"));
    fresh.store_settings(R"({"selectedNodeId": "2"})");
    // The three store files are taken as text before the call and compared as text after it, so
    // even a rewrite with the same meaning but another layout would fail the test.
    const auto config = fresh.file_text("config.json");
    const auto cache = fresh.file_text("account-cache.json");
    const auto settings = fresh.file_text("settings.json");
    fresh.service.script("info", c.reply);

    auto r = invoke(fresh, "key:replace", R"({"key": "new-key"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The new key is tried with the service while the old one is still stored. One query also
    // shows that the failure isn't tried again.
    EXPECT_EQ(fresh.queries(), std::vector<std::string>{"act=info&key=new-key"});
    EXPECT_EQ(fresh.file_text("config.json"), config);
    EXPECT_EQ(fresh.file_text("account-cache.json"), cache);
    EXPECT_EQ(fresh.file_text("settings.json"), settings);
    EXPECT_TRUE(fresh.a.shell->events().empty());
  }
}

TEST_F(AccountCommands, KeyReplaceSendsAndStoresTheTrimmedKeyWithItsAccount) {
  w.store_key("old-key");
  w.serve_account(free_account("new"));
  // The raw string hands \t and \n to the JSON parser as escapes, so the key arrives with a real
  // tab and newline around it. "new-key" is what must remain in the query and in the store.
  auto r = invoke(w, "key:replace", R"({"key": " \t new-key \n"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["uuid"], "new");
  EXPECT_EQ(w.queries(), std::vector<std::string>{"act=info&key=new-key"});
  EXPECT_EQ(*invoke(w, "key:get"), (json{{"key", "new-key"}}));
  // The answer of the replace and the account read back afterwards must be the same object, which
  // ties the reply to what was stored.
  EXPECT_EQ(*invoke(w, "account:getInfo"), *r);
  // No node was selected: the first buildable one is, and the list follows.
  EXPECT_EQ(*invoke(w, "selection:get"), (json{{"mode", "split"}, {"nodeId", "1"}}));
  // The list event comes last, after the events of the saved selection, so a listener that reloads
  // on it already finds the new selection.
  EXPECT_EQ(event_names(w),
            (std::vector<std::string>{"selection:onChange", "settings:onChange", "node:onListUpdated"}));
  auto nodes = w.app().state().tray_nodes.get();
  ASSERT_TRUE(nodes);
  // The tray gets two of the three nodes: node 3 is pro-only and this account is not pro.
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[1].id, "2");
}

// An empty node list is an error for an enabled account but fine for a disabled one, which is
// stored like any other. The payload also covers the array form, where the key is the single
// element.
TEST_F(AccountCommands, KeyReplaceTakesADisabledAccountWithoutNodes) {
  w.serve_account(service_account({}, false, 0));
  auto r = invoke(w, "key:replace", R"(["k-2"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["enabled"], false);
  EXPECT_EQ(*invoke(w, "key:get"), (json{{"key", "k-2"}}));
}

TEST_F(AccountCommands, KeyReplaceRefusesABadKeyBeforeAnyRequest) {
  w.serve_account(free_account());
  // A string that is there but blank, or that holds a control character, is a bad key. The next
  // loop has payloads with no string at all, and those are a bad payload: the two kinds keep
  // different error codes.
  for (const char* payload : {R"({"key": ""})", R"({"key": " \t\n"})", R"([" "])", R"({"key": "a\u0001b"})"}) {
    auto r = invoke(w, "key:replace", payload);
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error(), app_error("KEY_INVALID", "The account key is empty or invalid")) << payload;
  }
  for (const char* payload : {"null", "{}", R"({"key": null})", "[]"}) {
    auto r = invoke(w, "key:replace", payload);
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error().code, "INVALID_IPC_PAYLOAD") << payload;
  }
  // Checked once after both loops, as w records the queries of all eight calls.
  EXPECT_TRUE(w.queries().empty());
  EXPECT_EQ(w.file_text("config.json"), kNoFile);
}

// The key and the account cache are two files but must change together: a new key beside the old
// account, or the reverse, would show one user's data under another's key. Failing each write in
// turn covers the undo whichever file is written first.
TEST_F(AccountCommands, AFailedStoreWriteLeavesTheOldKeyWithTheOldCache) {
  struct Case {
    std::string failing;  // the store file whose write fails
    bool had_cache;
  };
  for (const auto& c : std::vector<Case>{{"config.json", true},
                                         {"config.json", false},
                                         {"account-cache.json", true},
                                         {"account-cache.json", false}}) {
    SCOPED_TRACE(c.failing + (c.had_cache ? " with a cache" : " without a cache"));
    AccountApp fresh;
    fresh.store_key("old-key");
    // Without a cache the text taken below is empty, so the later comparison demands that a cache
    // file written on the way is gone again, not merely left with old content.
    if (c.had_cache) fresh.store_cache(free_account("old"));
    const auto config = fresh.file_text("config.json");
    const auto cache = fresh.file_text("account-cache.json");
    fresh.serve_account(free_account("new"));
    // Asked with the file's name at each store write: a text makes that write fail, nullopt lets
    // it through. The lambda refers to c, which outlives the application made in this round.
    fresh.app().env().store_write_fault = [&](std::string_view file) -> std::optional<std::string> {
      if (file == c.failing) return "disk full";
      return std::nullopt;
    };

    auto r = invoke(fresh, "key:replace", R"({"key": "new-key"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "DATA_STORE_WRITE_FAILED");
    EXPECT_EQ(fresh.file_text("config.json"), config);
    EXPECT_EQ(fresh.file_text("account-cache.json"), cache);
    // The selection must not be reconciled with an account that was not kept, so no settings file
    // appears either.
    EXPECT_EQ(fresh.file_text("settings.json"), kNoFile);
    EXPECT_TRUE(fresh.a.shell->events().empty());
  }
}

// ---- the refresh and the reconciliation of the selected node ---------------

TEST_F(AccountCommands, ARefreshKeepsTheSelectedNodeBuildable) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;  // settings.json before
    json account;
    std::optional<std::string> selected;  // afterwards
    bool saved;
  };
  // With node 2 selected and the service now listing 5 and then 1, the choice falls on 5: the
  // first in the service's order, not the lowest id. When node 2 turns pro-only, it is passed over
  // and 7 is taken. With nothing to choose from, the empty selection is still saved and announced.
  // A pro account may keep node 3.
  const std::vector<Case> cases = {
      {"StillBuildable", R"({"proxyMode": "smart", "selectedNodeId": "2"})", free_account(), "2", false},
      {"Dropped", R"({"selectedNodeId": "2"})", service_account({service_node(5, "E"), service_node(1, "Alpha")}), "5",
       true},
      {"BecameProOnly", R"({"selectedNodeId": "2"})",
       service_account({service_node(2, "Beta", true), service_node(7, "G")}), "7", true},
      {"NothingSelectedNothingBuildable", std::nullopt, service_account({service_node(3, "Gold", true)}), std::nullopt,
       true},
      {"ProAccountKeepsAProNode", R"({"selectedNodeId": "3"})", service_account({service_node(3, "Gold", true)}, true),
       "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountApp fresh;
    fresh.store_key("k");
    if (c.settings) fresh.store_settings(*c.settings);
    const auto before = fresh.file_text("settings.json");
    fresh.serve_account(c.account);

    auto r = invoke(fresh, "node:refresh");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fresh.queries(), std::vector<std::string>{"act=info&key=k"});
    auto names = event_names(fresh);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "node:onListUpdated");
    // The list event is sent in every case. Taking it off leaves just the events that a saved
    // selection adds, which the two branches below compare.
    names.pop_back();
    // A wait of zero asks whether the signal was raised without needing the manual clock to move,
    // which nothing here advances.
    bool woken = fresh.app().state().settings_changed.wait_for(*fresh.a.clock, std::chrono::seconds(0));
    auto stored = invoke(fresh, "selection:get");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["nodeId"], c.selected ? json(*c.selected) : json(nullptr));
    if (c.saved) {
      EXPECT_EQ(names, (std::vector<std::string>{"selection:onChange", "settings:onChange"}));
      EXPECT_TRUE(woken);
      // The value published to the tray is itself optional: after the case with no buildable node
      // it is set, and says that no node is selected.
      EXPECT_EQ(*fresh.app().state().tray_selected_node_id.get(), c.selected);
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_FALSE(woken);
      // When the selected node can stay, the settings file isn't written again, so "smart" and the
      // rest of its text survive as they were.
      EXPECT_EQ(fresh.file_text("settings.json"), before);
    }
  }
}

TEST_F(AccountCommands, ANodeNamedLikeOneOfTheCoresOwnNamesIsNoNodeAnywhere) {
  w.store_key("k");
  w.store_settings(R"({"proxyMode": "global", "selectedNodeId": "1"})");
  // Names are compared after trimming but with their case: " DIRECT " is dropped like "PROXY",
  // while "proxy" stays an ordinary node. That leaves 3 and 4 of the four, and the selection moves
  // from 1 to 3.
  w.serve_account(service_account(
      {service_node(1, "PROXY"), service_node(2, " DIRECT "), service_node(3, "Beta"), service_node(4, "proxy")}));
  auto refreshed = invoke(w, "node:refresh");
  ASSERT_TRUE(refreshed) << refreshed.error();

  // Reconciliation moves the selection to the first node the core can use.
  EXPECT_EQ((*invoke(w, "selection:get"))["nodeId"], "3");
  auto list = invoke(w, "node:list");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> listed;
  for (const auto& node : *list) listed.push_back(node["id"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"3", "4"}));
  auto account = invoke(w, "account:getInfo");
  ASSERT_TRUE(account) << account.error();
  std::vector<std::string> info;
  for (const auto& node : (*account)["nodes"]) info.push_back(node["name"]);
  EXPECT_EQ(info, (std::vector<std::string>{"Beta", "proxy"}));

  auto tray_nodes = w.app().state().tray_nodes.get();
  ASSERT_TRUE(tray_nodes);
  ASSERT_EQ(tray_nodes->size(), 2u);
  EXPECT_EQ((*tray_nodes)[0].name, "Beta");

  // Picking a dropped node by its id is refused too, so a client holding an older list can't bring
  // it back.
  for (const char* id : {"1", "2"}) {
    auto picked = invoke(w, "selection:set", json{{"nodeId", id}, {"mode", "global"}}.dump());
    ASSERT_FALSE(picked) << id;
    EXPECT_EQ(picked.error().code, "NODE_NOT_SELECTABLE");
  }
}

TEST_F(AccountCommands, ARefreshWhileConnectedStagesTheConfiguration) {
  struct Case {
    VpnState status;
    bool pending;
  };
  // Reconnecting counts as connected here: the core may still be using config.yaml, so the new
  // configuration goes to the pending file. In the other two states it is written to config.yaml
  // directly. Exactly one of the two files exists afterwards.
  for (const auto& c : std::vector<Case>{{VpnState::Connected, true},
                                         {VpnState::Reconnecting, true},
                                         {VpnState::Disconnected, false},
                                         {VpnState::Error, false}}) {
    SCOPED_TRACE(c.status);
    AccountApp fresh;
    fresh.store_key("k");
    fresh.serve_account(free_account());
    fresh.set_status(c.status);
    ASSERT_TRUE(invoke(fresh, "node:refresh"));
    EXPECT_EQ(fresh.file_text("mihomo/config.pending.yaml").has_value(), c.pending);
    EXPECT_EQ(fresh.file_text("mihomo/config.yaml").has_value(), !c.pending);
  }
}

TEST_F(AccountCommands, RefreshOutcomes) {
  struct Case {
    std::string name;
    json account;
    std::optional<AppError> error;
    bool cached;
  };
  json bogus = service_node(4, "Odd");
  // The node carries data, so the account is accepted and cached, but its type is one that no
  // configuration can be made from. This keeps a rendering problem apart from an empty reply: the
  // first leaves the refresh successful, the second makes it fail.
  bogus["node_type"] = "bogus";
  const std::vector<Case> cases = {
      {"EnabledWithoutNodes", service_account({}),
       app_error("NODE_API_EMPTY_NODES", "The account service returned no usable node data"), false},
      {"DisabledWithoutNodes", service_account({}, false, 0), std::nullopt, true},
      // The configuration cannot be rendered from it; the refresh stands.
      {"NoRenderableNode", service_account({bogus}), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountApp fresh;
    fresh.store_key("k");
    fresh.serve_account(c.account);
    auto r = invoke(fresh, "node:refresh");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_TRUE(fresh.a.shell->events().empty());
    } else {
      ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(fresh.file_text("account-cache.json").has_value(), c.cached);
  }
}

TEST_F(AccountCommands, ChannelsThatNeedTheKeyRefuseWithoutOneAndSendNothing) {
  struct Case {
    std::string channel, payload;
  };
  // The two actions carry a key of their own, and still the answer is KEY_MISSING and not
  // KEY_MISMATCH: the stored key is looked for before the payload's key is compared with it.
  const Case cases[] = {
      {"node:refresh", "null"},        {"account:activate", R"({"key": "k"})"}, {"account:reset", R"({"key": "k"})"},
      {"account:getResetUrl", "null"}, {"account:getBuyProUrl", "null"},        {"account:getActivateUrl", "null"},
  };
  w.serve_account(free_account());
  for (const auto& c : cases) {
    auto r = invoke(w, c.channel, c.payload);
    ASSERT_FALSE(r) << c.channel;
    EXPECT_EQ(r.error(), app_error("KEY_MISSING", "No account key is stored")) << c.channel;
  }
  EXPECT_TRUE(w.queries().empty());
}

TEST_F(AccountCommands, NodeRefreshWaitsForAKeyReplaceInFlight) {
  w.store_key("old-key");
  w.serve_account(free_account());
  // The replace is held inside its first store write until the refresh queues.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  // Does two jobs: it tells the test that the replace has reached its first write, and exchange
  // lets just that first write block. Later writes, those of the refresh included, find it true
  // and pass.
  std::atomic<bool> held{false};
  w.app().env().store_write_fault = [&](std::string_view) -> std::optional<std::string> {
    if (!held.exchange(true)) gate.wait();
    return std::nullopt;
  };

  // Each is filled by one thread and read after that thread is joined, so they need no lock.
  std::optional<Result<json>> replaced, refreshed;
  std::thread replace([&] { replaced = invoke(w, "key:replace", R"({"key": "new-key"})"); });
  std::thread refresh;
  // Polls in real time for up to ten seconds, then asks once more, so a condition met at the very
  // end still counts.
  auto until = [](auto done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the process, and would leave the gate closed. Even after a failure the code must go on to
  // open the gate and join both threads.
  EXPECT_TRUE(until([&] { return held.load(); }));
  refresh = std::thread([&] { refreshed = invoke(w, "node:refresh"); });
  // The gate opens once the refresh is seen queued on the account lock. Without this the refresh
  // might start after the replace had ended, and the test would pass without any overlap.
  EXPECT_TRUE(until([&] { return w.app().state().account_lock.waiting() == 1; }));
  go.set_value();
  replace.join();
  refresh.join();
  ASSERT_TRUE(*replaced) << replaced->error();
  ASSERT_TRUE(*refreshed) << refreshed->error();
  // The second query shows that the refresh reads the key after it gets the lock. Had it read the
  // key before waiting, it would have asked with old-key.
  EXPECT_EQ(w.queries(), (std::vector<std::string>{"act=info&key=new-key", "act=info&key=new-key"}));
}

// ---- account:activate and account:reset -------------------------------------

TEST_F(AccountCommands, AccountActionsChecksEveryKeyThePayloadCarries) {
  struct Case {
    std::string payload;
    std::optional<std::string> code;  // none: the action goes on
  };
  // A payload without a key lets the action go on with the stored one; a key that is given must
  // match it after trimming. Null, an empty or longer array, a bare value and a key given twice
  // are refused as payloads. The duplicate is refused though its first value matches, so that
  // neither value is silently chosen.
  const std::vector<Case> cases = {
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {R"({"other": 1})", std::nullopt},
      {R"({"key": "stored-key"})", std::nullopt},
      {R"({"key": "  stored-key\t"})", std::nullopt},
      {R"(["stored-key"])", std::nullopt},
      {R"([" stored-key "])", std::nullopt},
      {R"({"key": "other-key"})", "KEY_MISMATCH"},
      {R"(["other-key"])", "KEY_MISMATCH"},
      {R"({"key": "stored-key", "key": "other-key"})", "INVALID_IPC_PAYLOAD"},
      {R"({"key": null})", "INVALID_IPC_PAYLOAD"},
      {R"([null])", "INVALID_IPC_PAYLOAD"},
      {"[]", "INVALID_IPC_PAYLOAD"},
      {R"(["stored-key", "x"])", "INVALID_IPC_PAYLOAD"},
      {R"("stored-key")", "INVALID_IPC_PAYLOAD"},
      {"7", "INVALID_IPC_PAYLOAD"},
      {R"({"key": " "})", "KEY_INVALID"},
  };
  // Both actions must treat all 17 payloads alike, so the table runs twice, each time with a fresh
  // application.
  for (const std::string action : {"activate", "reset"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(action + " " + c.payload);
      AccountApp fresh;
      fresh.store_key("stored-key");
      fresh.serve_account(free_account());
      fresh.service.script(action, ScriptedReply::json(R"({"ok": true})"));
      auto r = invoke(fresh, "account:" + action, c.payload);
      if (c.code) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, *c.code);
        if (*c.code == "KEY_MISMATCH") {
          EXPECT_EQ(r.error(), app_error("KEY_MISMATCH", "The requested account action does not match the stored key"));
        }
        if (*c.code == "INVALID_IPC_PAYLOAD") {
          // The details name the channel that was called, which tells the two actions apart in an
          // error that otherwise has the same code.
          EXPECT_EQ((*r.error().details)["channel"], "account:" + action);
        }
        EXPECT_TRUE(fresh.queries().empty());
      } else {
        ASSERT_TRUE(r) << r.error();
        // The uuid comes from the account served for info, not from the action's own {"ok": true}:
        // the action is followed by a fetch of the account, and that is what the caller gets. The
        // two queries below must come in that order.
        EXPECT_EQ((*r)["uuid"], "u-1");
        EXPECT_EQ(fresh.queries(),
                  (std::vector<std::string>{"act=" + action + "&key=stored-key", "act=info&key=stored-key"}));
      }
    }
  }
}

// ---- the account pages and a new key ----------------------------------------

TEST_F(AccountCommands, ActionPagesAnswerWithTheServicesAddress) {
  struct Case {
    std::string channel, action, url;
  };
  const std::vector<Case> cases = {{"account:getResetUrl", "get_reset_url", "https://pay.example/reset?a=1"},
                                   {"account:getBuyProUrl", "get_buypro_url", "https://pay.example/pro"},
                                   {"account:getActivateUrl", "get_activate_url", "https://pay.example/on"}};
  for (const auto& c : cases) {
    // The service's address is wrapped in spaces and a newline, and the plain address is expected
    // back.
    w.service.script(c.action, ScriptedReply::json(json{{"url", "  " + c.url + "\n"}}.dump()));
  }
  // Stored with its spaces, unlike a key that went through key:replace, to show that the key is
  // also trimmed when it is read: the queries carry k-1.
  w.store_key(" k-1 ");
  for (const auto& c : cases) {
    auto r = invoke(w, c.channel);
    ASSERT_TRUE(r) << c.channel << " " << r.error();
    EXPECT_EQ(*r, (json{{"url", c.url}}));
    // All three cases share w, so the list of queries grows and the latest is the one to check.
    EXPECT_EQ(w.queries().back(), "act=" + c.action + "&key=k-1");
  }
}

// Asking for a new key must not switch to it. The stored key and its file stay as they are until
// key:replace is called, and the request carries no key either.
TEST_F(AccountCommands, ANewKeyIsOnlyHandedBack) {
  w.store_key("old-key");
  const auto config = w.file_text("config.json");
  w.service.script("getakey", ScriptedReply::json(R"({"key": "  fresh-key\n"})"));
  auto r = invoke(w, "key:requestNew");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"key", "fresh-key"}}));
  EXPECT_EQ(w.queries(), std::vector<std::string>{"act=getakey"});
  EXPECT_EQ(w.file_text("config.json"), config);
  EXPECT_EQ(*invoke(w, "key:get"), (json{{"key", "old-key"}}));

  // A blank key from the service is refused with the same error as a blank key typed by the user.
  w.service.script("getakey", ScriptedReply::json(R"({"key": " "})"));
  auto blank = invoke(w, "key:requestNew");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), app_error("KEY_INVALID", "The account key is empty or invalid"));
}

// ---- the readers ---------------------------------------------------------------

TEST_F(AccountCommands, ReadersWithoutWithAndWithADamagedCache) {
  // With no files yet the readers succeed with empty answers: an empty list, null for the account
  // and a null key. A missing file is not an error, in contrast to the damaged one below.
  EXPECT_EQ(*invoke(w, "node:list"), json::array());
  EXPECT_EQ(*invoke(w, "account:getInfo"), json(nullptr));
  EXPECT_EQ(*invoke(w, "key:get"), (json{{"key", nullptr}}));

  w.store_cache(free_account());
  auto list = invoke(w, "node:list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);  // the pro-only node too
  EXPECT_EQ((*list)[2]["id"], "3");
  EXPECT_EQ((*list)[2]["proOnly"], true);
  EXPECT_EQ((*invoke(w, "account:getInfo"))["nodes"], *list);

  // Written straight to the file, cut off in the middle of the object. Both readers must report it
  // and not take it for an empty cache.
  testing::write_text(w.t().file("account-cache.json"), "{\"uuid\": ");
  for (const char* channel : {"node:list", "account:getInfo"}) {
    auto r = invoke(w, channel);
    ASSERT_FALSE(r) << channel;
    EXPECT_EQ(r.error().code, "DATA_STORE_INVALID_JSON");
  }
  // The stored key holds a control character. Reading checks the key again, so a config file
  // changed from outside can't bring in a key that key:replace would refuse.
  w.store_key("a\x01b");
  EXPECT_EQ(invoke(w, "key:get").error().code, "KEY_INVALID");
}

// ---- node:testDelay ------------------------------------------------------------

TEST_F(AccountCommands, LatencyTestingNeedsAConnection) {
  w.store_cache(free_account());
  // Reconnecting isn't enough here, although a refresh treats it like Connected. The cache is
  // there in all three rounds, so the error can be due to the state alone.
  for (VpnState status : {VpnState::Connecting, VpnState::Reconnecting, VpnState::Error}) {
    w.set_status(status);
    auto r = invoke(w, "node:testDelay");
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), app_error("VPN_NOT_CONNECTED", "Latency testing requires an active connection"));
  }
  // Now the reverse: connected but without a cache, which gives the other error.
  std::filesystem::remove(w.t().file("account-cache.json"));
  w.set_status(VpnState::Connected);
  auto r = invoke(w, "node:testDelay");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error("NODE_DATA_NOT_READY", "Node data is not available yet"));
}

TEST_F(AccountCommands, LatenciesMeasuredByTheCoreAreMappedToNodes) {
  // Node 2 has spaces around its name while the core reports "Beta", so the names must be matched
  // after trimming. Node 4 is pro-only on a plain account and is not among the nodes served.
  std::vector<json> nodes = {service_node(1, "Alpha"), service_node(2, " Beta "), service_node(3, "Gamma"),
                             service_node(4, "Gold", true)};
  w.store_cache(service_account(nodes));
  testing::ServedCore served(std::vector<json>{nodes[0], nodes[1], nodes[2]});
  ASSERT_TRUE(served.ready()) << served.core().stderr_text();
  w.set_status(VpnState::Connected);
  served.core().set_knobs(json{{"delays", {{"Alpha", 120}, {"Beta", 9}, {"Gamma", -1}}}});

  auto r = invoke(w, "node:testDelay");
  ASSERT_TRUE(r) << r.error();
  // Gamma's -1 is no latency, so the node is left out and not listed with a bad value.
  EXPECT_EQ(*r, json::parse(R"([{"delayMs": 120, "nodeId": "1"}, {"delayMs": 9, "nodeId": "2"}])"));
}

TEST_F(AccountCommands, OnlyWholeLatenciesOfAtLeastOneAreListed) {
  std::vector<json> nodes = {service_node(1, "A"),  service_node(2, "B"), service_node(3, "C"),
                             service_node(4, "D"),  service_node(5, "E"), service_node(6, "F"),
                             service_node(7, "G "), service_node(8, "H"), service_node(9, "P", true)};
  w.store_cache(service_account(nodes));
  // One served node is enough to have a running core, since each case below replaces the body of
  // its latency answer.
  testing::ServedCore served(std::vector<json>{nodes[0]});
  ASSERT_TRUE(served.ready()) << served.core().stderr_text();
  w.set_status(VpnState::Connected);

  struct Case {
    std::string body;
    std::string expected;  // the result, or the error message
  };
  // In the first body just A and G remain. B is 0, C negative, D a fraction and E a string; F is
  // worth 100 but 1e2 is read as a floating-point number. P is pro-only and Z belongs to no node.
  // "G" matches the node named "G ". The second body holds 2^64 - 1, which must come back exactly
  // and so must not pass through a signed or floating-point type. An empty object is a valid
  // answer with no latencies, while an array or a string is an error.
  const std::vector<Case> cases = {
      {R"({"A": 120, "B": 0, "C": -1, "D": 80.5, "E": "15", "F": 1e2, "G": 1, "P": 30, "Z": 5})",
       R"([{"delayMs": 120, "nodeId": "1"}, {"delayMs": 1, "nodeId": "7"}])"},
      {R"({"H": 18446744073709551615, "A": null, "B": true})", R"([{"delayMs": 18446744073709551615, "nodeId": "8"}])"},
      {"{}", "[]"},
      {R"([{"A": 120}])", "mihomo returned an invalid latency result"},
      {R"("A")", "mihomo returned an invalid latency result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    served.core().set_knobs(json{{"body", {{"GET /group", c.body}}}});
    auto r = invoke(w, "node:testDelay");
    // The expected results are JSON arrays and the messages don't start with a bracket, so the
    // first character tells which of the two a case holds.
    if (c.expected.starts_with("[")) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, json::parse(c.expected));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), app_error("MIHOMO_CONTROL_BAD_RESPONSE", c.expected));
    }
  }
}

}  // namespace
}  // namespace vesk::commands
