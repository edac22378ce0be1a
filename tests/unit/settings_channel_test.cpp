/*
 * Drives the settings get and set commands against a TestApp, whose fakes record launch-at-login
 * calls, tray refreshes and shell events. Tests seed settings.json where needed, pass a JSON
 * payload to settings_set and compare the reply with the file, the tray state and the recorded
 * effects. The expectations pin an order: payload and locale checks, launch at login, the save,
 * the tray update, then the events. A failure at one stage leaves the later ones undone, but a
 * finished save stays.
 */
#include <gtest/gtest.h>

#include "commands/settings_commands.hpp"
#include "settings.hpp"
#include "test_app.hpp"

namespace vesk::commands::settings_commands {
namespace {

using testing::read_text;
using testing::TestApp;
using testing::write_text;

// Uses EXPECT because a fatal ASSERT can only return from a void function; text that fails to
// parse marks the test failed and yields a default Value.
json::Value payload(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(SettingsGet, DefaultsWithTheSystemLaunchAtLoginState) {
  TestApp a;
  a.t.launch_at_login->enabled = true;
  auto r = settings_get(*a.app);
  ASSERT_TRUE(r);
  // Keys come out sorted by name. Only startOnBoot differs from a default record, where it is
  // false: the true comes from the fake set above.
  EXPECT_EQ(r->dump(), R"({"autoRefresh":"12h","closeToTray":true,"locale":null,"proxyMode":"split",)"
                       R"("selectedNodeId":null,"startOnBoot":true,"theme":"system"})");
  EXPECT_FALSE(std::filesystem::exists(a.t.file("settings.json")));
}

TEST(SettingsSet, KeepsStoredModeAndNodeAndFollowsTheFixedSequence) {
  TestApp a;
  // The payload below asks for global and 99, so the reply shows whether these two fields come
  // from the file or from the caller.
  write_text(a.t.file("settings.json"), R"({"proxyMode": "smart", "selectedNodeId": "3"})");
  auto r = settings_set(*a.app, payload(R"({"proxyMode": "global", "selectedNodeId": "99", "locale": "zh-CN",
                                            "autoRefresh": "24h", "closeToTray": false, "startOnBoot": true,
                                            "theme": "dark"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["proxyMode"], "smart");
  EXPECT_EQ((*r)["selectedNodeId"], "3");
  EXPECT_EQ((*r)["locale"], "zh");
  EXPECT_TRUE(a.t.launch_at_login->enabled);
  EXPECT_EQ(read_text(a.t.file("settings.json")),
            "{\n  \"proxyMode\": \"smart\",\n  \"selectedNodeId\": \"3\",\n  \"locale\": \"zh\",\n"
            "  \"autoRefresh\": \"24h\",\n  \"closeToTray\": false,\n  \"startOnBoot\": true,\n"
            "  \"theme\": \"dark\"\n}");
  EXPECT_EQ(*a.app->state().tray_locale.get(), "zh");
  EXPECT_EQ(*a.app->state().tray_mode.get(), "mode.smart");
  EXPECT_EQ(a.tray->refreshes.load(), 1);
  auto events = a.shell->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "selection:onChange");
  EXPECT_EQ(events[0].payload, R"({"mode":"smart","nodeId":"3"})");
  EXPECT_EQ(events[1].name, "settings:onChange");
  // The scheduler is woken once.
  EXPECT_TRUE(a.app->state().settings_changed.wait_for(*a.clock, std::chrono::seconds(0)));
  EXPECT_FALSE(a.app->state().settings_changed.wait_for(*a.clock, std::chrono::seconds(0)));
}

TEST(SettingsSet, AnEmptyObjectReturnsTheOtherFieldsToTheirDefaults) {
  TestApp a;
  write_text(a.t.file("settings.json"),
             R"({"proxyMode": "global", "selectedNodeId": "5", "theme": "dark", "startOnBoot": true})");
  // Starts switched on, so the false that an absent startOnBoot falls back to must really switch
  // it off.
  a.t.launch_at_login->enabled = true;
  auto r = settings_set(*a.app, payload("{}"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["proxyMode"], "global");
  EXPECT_EQ((*r)["selectedNodeId"], "5");
  EXPECT_EQ((*r)["theme"], "system");
  EXPECT_EQ((*r)["startOnBoot"], false);
  EXPECT_FALSE(a.t.launch_at_login->enabled);
}

TEST(SettingsSet, NoChangeToLaunchAtLoginWhenItAlreadyMatches) {
  TestApp a;
  ASSERT_TRUE(settings_set(*a.app, payload(R"({"startOnBoot": false})")));
  EXPECT_EQ(a.t.launch_at_login->calls, std::vector<std::string>{"read"});
}

TEST(SettingsSet, ARefusedLocaleNeverTouchesLaunchAtLogin) {
  struct Case {
    const char* payload;
    const char* message;
  };
  // fr is well formed but unsupported, while the underscore and the overlong part break the form
  // itself. Every case also asks for startOnBoot true, so a switch made too early would show in
  // the fake.
  for (const Case& c : {
           Case{R"({"locale": "fr", "startOnBoot": true})", "The selected locale is not supported"},
           Case{R"({"locale": "zh_CN", "startOnBoot": true})", "The locale identifier is invalid"},
           Case{R"({"locale": "en-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "startOnBoot": true})",
                "The locale identifier is invalid"},
       }) {
    TestApp a;
    write_text(a.t.file("settings.json"), R"({"startOnBoot": false})");
    auto before = read_text(a.t.file("settings.json"));
    auto r = settings_set(*a.app, payload(c.payload));
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error(), app_error("SETTINGS_INVALID", c.message)) << c.payload;
    // Checked before anything is done: launch at login is neither read nor switched.
    EXPECT_TRUE(a.t.launch_at_login->calls.empty()) << c.payload;
    EXPECT_FALSE(a.t.launch_at_login->enabled);
    EXPECT_EQ(read_text(a.t.file("settings.json")), before);
    EXPECT_TRUE(a.shell->events().empty());
    EXPECT_EQ(a.tray->refreshes.load(), 0);
  }
}

TEST(SettingsSet, BadPayloadsAndLaunchAtLoginFailuresChangeNothing) {
  TestApp a;
  // Both texts parse as JSON, so the refusal comes from decoding: null is no object, and the
  // string "true" is not taken for a boolean.
  for (const char* bad : {"null", R"({"closeToTray": "true"})"}) {
    auto r = settings_set(*a.app, payload(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "INVALID_IPC_PAYLOAD");
  }
  a.t.launch_at_login->fail_enable = "no session bus";
  auto r = settings_set(*a.app, payload(R"({"startOnBoot": true, "theme": "dark"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "AUTOSTART_ERROR");
  EXPECT_EQ((*r.error().details)["operation"], "enable");
  // The theme was valid, so a missing file shows that launch at login is applied before the save.
  EXPECT_FALSE(std::filesystem::exists(a.t.file("settings.json")));
  EXPECT_TRUE(a.shell->events().empty());
}

TEST(SettingsSet, AHydrationFailureReportsButKeepsTheSave) {
  TestApp a;
  // An exception thrown inside with() poisons the guarded tray_mode for good, so the tray update
  // in settings_set fails later on.
  try {
    (void)a.app->state().tray_mode.with([](std::string&) { throw std::runtime_error("x"); });
  } catch (const std::runtime_error&) {
  }
  auto r = settings_set(*a.app, payload(R"({"theme": "light"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "BRIDGE_STATE_LOCK_FAILED");
  // The save comes before the tray update and is not rolled back.
  EXPECT_NE(read_text(a.t.file("settings.json")).find("\"light\""), std::string::npos);
  EXPECT_TRUE(a.shell->events().empty());
}

}  // namespace
}  // namespace vesk::commands::settings_commands
