#include <gtest/gtest.h>

#include "commands/events.hpp"
#include "nodeapi/nodes.hpp"
#include "nodeapi/records.hpp"
#include "test_app.hpp"

namespace vesk::commands {
namespace {

using testing::TestApp;
using testing::write_text;

struct Copies {
  std::string mode;
  std::optional<std::string> node;
  std::string locale;
  std::vector<state::TrayNodeOption> nodes;
};

Copies copies(App& app) {
  auto& s = app.state();
  return Copies{*s.tray_mode.get(), *s.tray_selected_node_id.get(), *s.tray_locale.get(), *s.tray_nodes.get()};
}

void poison(tasks::Guarded<std::string>& g) {
  try {
    (void)g.with([](std::string&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

TEST(Events, PayloadsAreJsonInDeclarationOrder) {
  TestApp a;
  emit_vpn_status(*a.app, state::VpnStatusSnapshot{state::VpnState::Connected, std::nullopt, 1700000000000});
  settings::UserSettings s;
  s.proxy_mode = settings::ProxyMode::Global;
  s.selected_node_id = "7";
  emit_settings_state(*a.app, s);
  auto events = a.shell->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "vpn:onStatus");
  EXPECT_EQ(events[0].payload, R"({"state":"connected","detail":null,"connectedAtMs":1700000000000})");
  EXPECT_EQ(events[1].name, "selection:onChange");
  EXPECT_EQ(events[1].payload, R"({"mode":"global","nodeId":"7"})");
  EXPECT_EQ(events[2].name, "settings:onChange");
  EXPECT_EQ(events[2].payload,
            R"({"proxyMode":"global","selectedNodeId":"7","locale":null,"autoRefresh":"12h","closeToTray":true,)"
            R"("startOnBoot":false,"theme":"system"})");
}

// The page reads each of the five states as its word.
TEST(Events, EachConnectionStateIsSentAsItsWord) {
  using state::VpnState;
  TestApp a;
  emit_vpn_status(*a.app, state::VpnStatusSnapshot{VpnState::Disconnected, std::nullopt, std::nullopt});
  emit_vpn_status(*a.app, state::VpnStatusSnapshot{VpnState::Connecting, std::nullopt, std::nullopt});
  emit_vpn_status(*a.app, state::VpnStatusSnapshot{VpnState::Connected, std::nullopt, 5});
  emit_vpn_status(*a.app, state::VpnStatusSnapshot{VpnState::Reconnecting, "why", std::nullopt});
  emit_vpn_status(*a.app, state::VpnStatusSnapshot{VpnState::Error, "broken", std::nullopt});
  EXPECT_EQ(a.shell->events_named("vpn:onStatus"),
            (std::vector<std::string>{R"({"state":"disconnected","detail":null,"connectedAtMs":null})",
                                      R"({"state":"connecting","detail":null,"connectedAtMs":null})",
                                      R"({"state":"connected","detail":null,"connectedAtMs":5})",
                                      R"({"state":"reconnecting","detail":"why","connectedAtMs":null})",
                                      R"({"state":"error","detail":"broken","connectedAtMs":null})"}));
}

TEST(Events, AFailedEmitDoesNotStopTheSecondOfThePair) {
  TestApp a;
  a.shell->failing_events.insert("selection:onChange");
  emit_settings_state(*a.app, settings::UserSettings{});
  EXPECT_TRUE(a.shell->events_named("selection:onChange").empty());
  EXPECT_EQ(a.shell->events_named("settings:onChange").size(), 1u);
}

TEST(Hydration, InitialCopiesBeforeAnyHydration) {
  TestApp a("ru_RU");
  auto c = copies(*a.app);
  EXPECT_EQ(c.mode, "mode.smart");  // not the settings' default until hydrated
  EXPECT_FALSE(c.node);
  EXPECT_EQ(c.locale, "ru");
  EXPECT_TRUE(c.nodes.empty());
  auto status = *a.app->state().vpn_status.get();
  EXPECT_EQ(json::sorted(json::to_ordered(status)).dump(),
            R"({"connectedAtMs":null,"detail":null,"state":"disconnected"})");
  EXPECT_EQ(json::to_ordered(*a.app->state().runtime_snapshot.get()).dump(),
            R"({"state":"idle","progress":null,"detail":null})");
  auto traffic = *a.app->state().traffic_snapshot.get();
  EXPECT_EQ(traffic.upload_total + traffic.download_total, 0u);
}

// Hydration after hydration in one application: each takes the settings
// file as it is now (none, then one, then another), normalised, with the
// system locale where the file names none.
TEST(Hydration, EachHydrationCopiesTheStoredSettingsNormalised) {
  TestApp a;
  struct Case {
    const char* system_locale;
    std::optional<std::string> settings;  // none: no file
    std::string mode;
    std::optional<std::string> node;
    std::string locale;
  };
  const Case cases[] = {
      {"zh_CN", std::nullopt, "mode.split", std::nullopt, "zh"},
      {"es_ES.UTF-8", R"({"proxyMode": "global", "locale": null, "selectedNodeId": " 42 "})", "mode.global", "42",
       "es"},
      {"es_ES.UTF-8", R"({"locale": "pt-BR"})", "mode.split", std::nullopt, "pt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("no settings file"));
    a.t.locale = c.system_locale;
    if (c.settings) write_text(a.t.file("settings.json"), *c.settings);
    ASSERT_TRUE(hydrate_persisted_state(*a.app));
    auto copied = copies(*a.app);
    EXPECT_EQ(copied.mode, c.mode);
    EXPECT_EQ(copied.node, c.node);
    EXPECT_EQ(copied.locale, c.locale);
    EXPECT_TRUE(copied.nodes.empty());
  }
}

// A store that cannot be read stops hydration where it stands: a broken
// settings file before any copy changes, a broken account cache after the
// settings' copies.
TEST(Hydration, ABrokenStoreFailsAndStopsThere) {
  struct Case {
    const char* label;
    std::string settings, account_cache, failing_file, mode;
  };
  const Case cases[] = {
      {"broken settings", "{not json", "also not json", "settings.json", "mode.smart"},
      {"broken account cache", R"({"proxyMode": "global"})", R"({"uuid": 5})", "account-cache.json", "mode.global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestApp a;
    write_text(a.t.file("settings.json"), c.settings);
    write_text(a.t.file("account-cache.json"), c.account_cache);
    auto r = hydrate_persisted_state(*a.app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "DATA_STORE_INVALID_JSON");
    EXPECT_EQ((*r.error().details)["path"], a.t.file(c.failing_file).string());
    EXPECT_EQ(copies(*a.app).mode, c.mode);
  }
}

// An account cache holding the given nodes, on a free or a pro account.
std::string account_cache(bool pro, const std::string& nodes) {
  return R"({"uuid": "u", "pro": )" + std::string(pro ? "true" : "false") + R"(, "traffic": {}, "nodes": [)" + nodes +
         "]}";
}

TEST(Hydration, TheTrayListsBuildableNodesInAccountOrder) {
  TestApp a;
  write_text(
      a.t.file("account-cache.json"),
      account_cache(
          false,
          R"({"node_id": 42, "node_name": "  Tokyo 1 ", "country": "JP", "node_type": "vless", "connect_add": "h", "node_port": 443},
                                      {"node_id": 7, "node_name": "Pro only", "pro_node": true, "node_type": "vless", "connect_add": "h", "node_port": 443},
                                      {"node_id": "broken"},
                                      {"node_id": -3, "node_name": "Oslo", "node_type": "trojan", "connect_add": "h", "node_port": 443})"));
  ASSERT_TRUE(hydrate_persisted_state(*a.app));
  EXPECT_EQ(copies(*a.app).nodes,
            (std::vector<state::TrayNodeOption>{{"42", "  Tokyo 1 ", "JP"}, {"-3", "Oslo", std::nullopt}}));

  write_text(
      a.t.file("account-cache.json"),
      account_cache(
          false,
          R"({"node_id": 7, "node_name": "Pro only", "pro_node": true, "node_type": "vless", "connect_add": "h", "node_port": 443})"));
  ASSERT_TRUE(hydrate_persisted_state(*a.app));
  EXPECT_TRUE(copies(*a.app).nodes.empty());
}

TEST(Events, TheAccountEventCarriesItsSnapshot) {
  TestApp a;
  auto account = json::read<nodeapi::MeResponse>(account_cache(
      true, R"({"node_id": 1, "node_name": "A", "node_type": "vless", "connect_add": "h", "node_port": 443})"));
  ASSERT_TRUE(account) << account.error();
  emit_account_state(*a.app, *account);
  auto payloads = a.shell->events_named("node:onListUpdated");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0],
            R"({"uuid":"u","enabled":true,"isPro":true,"traffic":{"used":0,"total":0,"remaining":0},)"
            R"("speedLimit":0,"deviceLimit":0,"nodes":[{"id":"1","name":"A","nodeType":"vless","country":null,)"
            R"("city":null,"sponsor":null,"sponsorUrl":null,"proOnly":false,"available":true}]})");
}

TEST(Hydration, APoisonedCopyNamesItsLabelAndKeepsEarlierWrites) {
  TestApp a;
  poison(a.app->state().tray_locale);
  settings::UserSettings s;
  s.proxy_mode = settings::ProxyMode::Global;
  s.selected_node_id = "9";
  auto r = hydrate_settings_state(*a.app, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access the shared bridge state",
                                 nlohmann::json{{"state", "trayLocale"}}));
  EXPECT_EQ(*a.app->state().tray_mode.get(), "mode.global");
  EXPECT_EQ(*a.app->state().tray_selected_node_id.get(), "9");

  TestApp b;
  poison(b.app->state().tray_mode);
  auto first = hydrate_settings_state(*b.app, s);
  EXPECT_EQ((*first.error().details)["state"], "trayMode");
  EXPECT_FALSE(b.app->state().tray_selected_node_id.get()->has_value());  // nothing further written
}

}  // namespace
}  // namespace vesk::commands
