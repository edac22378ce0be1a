/*
 * Checks how user settings move between settings.json, memory and the system, using a
 * TestEnvironment with a fake launch-at-login service. load fills absent keys with defaults and
 * refuses bad values; save normalises the record first and writes the file only if that succeeds.
 * normalized() is also tested alone over a table of identifiers. load_for_ui and apply_autostart
 * then work from the system's launch-at-login state rather than the stored flag.
 */
#include <gtest/gtest.h>

#include "printable.hpp"
#include "settings.hpp"
#include "test_environment.hpp"

namespace vesk::settings {
namespace {

using testing::read_text;
using testing::TestEnvironment;
using testing::write_text;

TEST(SettingsRead, DefaultsAndPartialRecords) {
  TestEnvironment t;
  auto none = load(t.env);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, UserSettings{});

  // Neither Theme nor other is a known key: names match by exact case, and unknown ones are
  // skipped, even with an array as value.
  write_text(t.file("settings.json"), R"({"theme": "dark", "Theme": "light", "other": [1]})");
  auto dark = load(t.env);
  ASSERT_TRUE(dark) << dark.error();
  UserSettings expected;
  expected.theme = AppTheme::Dark;
  EXPECT_EQ(*dark, expected);
}

TEST(SettingsRead, RejectsNullsWrongCaseAndUnknownValues) {
  TestEnvironment t;
  // null is refused rather than read as the default, and values match by exact case. A repeated
  // key is an error even when both values agree.
  for (const char* bad :
       {R"({"proxyMode": null})", R"({"closeToTray": null})", R"({"theme": "Dark"})", R"({"autoRefresh": "1h"})",
        R"({"startOnBoot": "false"})", R"({"theme": "dark", "theme": "dark"})"}) {
    write_text(t.file("settings.json"), bad);
    auto r = load(t.env);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "DATA_STORE_INVALID_JSON") << bad;
  }
}

TEST(SettingsWrite, AllSevenKeysInOrder) {
  TestEnvironment t;
  UserSettings s;
  s.proxy_mode = ProxyMode::Global;
  // save hands back the record as written, so the trimmed id and the shortened locale appear both
  // in its result and in the file.
  s.selected_node_id = " 42 ";
  s.locale = "pt-BR";
  s.auto_refresh = AutoRefreshInterval::Off;
  auto saved = save(t.env, s);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->selected_node_id, "42");
  EXPECT_EQ(saved->locale, "pt");
  EXPECT_EQ(read_text(t.file("settings.json")),
            "{\n  \"proxyMode\": \"global\",\n  \"selectedNodeId\": \"42\",\n  \"locale\": \"pt\",\n"
            "  \"autoRefresh\": \"off\",\n  \"closeToTray\": true,\n  \"startOnBoot\": false,\n"
            "  \"theme\": \"system\"\n}");
  // The file keeps the record's own key order, while the sorted form orders keys by name. Unset
  // optionals are shown as null, not left out.
  EXPECT_EQ(json::sorted(json::to_ordered(UserSettings{})).dump(),
            R"({"autoRefresh":"12h","closeToTray":true,"locale":null,"proxyMode":"split","selectedNodeId":null,)"
            R"("startOnBoot":false,"theme":"system"})");
}

TEST(SettingsWrite, InvalidRecordWritesNothing) {
  TestEnvironment t;
  UserSettings s;
  s.locale = "fr";
  auto r = save(t.env, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error("SETTINGS_INVALID", "The selected locale is not supported"));
  EXPECT_FALSE(std::filesystem::exists(t.file("settings.json")));
}

// One row of the normalisation table. nullopt in node or locale means unset; the two _out fields
// count only when error is empty.
struct NormCase {
  std::optional<std::string> node;
  std::optional<std::string> locale;
  std::optional<std::string> node_out;
  std::optional<std::string> locale_out;
  std::string error;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; a dash stands for
// an unset field.
void PrintTo(const NormCase& c, std::ostream* os) {
  *os << testing::printable(c.node.value_or("-")) << " " << testing::printable(c.locale.value_or("-"));
}

class Normalisation : public ::testing::TestWithParam<NormCase> {};

TEST_P(Normalisation, TrimsChecksAndReducesToLanguage) {
  const auto& c = GetParam();
  UserSettings s;
  s.selected_node_id = c.node;
  s.locale = c.locale;
  auto r = s.normalized();
  if (!c.error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app_error("SETTINGS_INVALID", c.error));
    return;
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->selected_node_id, c.node_out);
  EXPECT_EQ(r->locale, c.locale_out);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Normalisation,
    ::testing::Values(NormCase{" 42 ", std::nullopt, "42", std::nullopt, ""},
                      NormCase{" \u3000 ", std::nullopt, std::nullopt, std::nullopt, ""},
                      NormCase{std::string(256, '7'), std::nullopt, std::string(256, '7'), std::nullopt, ""},
                      NormCase{std::string(257, '7'), std::nullopt, std::nullopt, std::nullopt,
                               "The selected node identifier is invalid"},
                      NormCase{"4\u00852", std::nullopt, std::nullopt, std::nullopt,
                               "The selected node identifier is invalid"},
                      NormCase{std::nullopt, "EN", std::nullopt, "en", ""},
                      NormCase{std::nullopt, "pt-BR", std::nullopt, "pt", ""},
                      NormCase{std::nullopt, "zh-Hans-CN", std::nullopt, "zh", ""},
                      NormCase{std::nullopt, " ru ", std::nullopt, "ru", ""},
                      NormCase{std::nullopt, "", std::nullopt, std::nullopt, ""},
                      NormCase{std::nullopt, "en_US", std::nullopt, std::nullopt, "The locale identifier is invalid"},
                      NormCase{std::nullopt, "en-" + std::string(33, 'a'), std::nullopt, std::nullopt,
                               "The locale identifier is invalid"},
                      NormCase{std::nullopt, "en-" + std::string(32, 'a'), std::nullopt, "en", ""},
                      NormCase{std::nullopt, "fr", std::nullopt, std::nullopt, "The selected locale is not supported"},
                      NormCase{std::nullopt, "-en", std::nullopt, std::nullopt, "The selected locale is not supported"},
                      // The node is checked before the locale.
                      NormCase{std::string(300, '1'), "xx_YY", std::nullopt, std::nullopt,
                               "The selected node identifier is invalid"}));

TEST(SystemLocale, DerivesASupportedLanguageOrEnglish) {
  struct Case {
    std::optional<std::string> os;
    std::string language;
  };
  // Unlike a locale in the settings record, the system's may use an underscore: zh_CN gives zh
  // here, while en_US is refused by normalized(). Unsupported values such as de-DE and C fall back
  // to en without an error.
  for (const auto& c : std::vector<Case>{{std::nullopt, "en"},
                                         {"es_ES", "es"},
                                         {"de-DE", "en"},
                                         {"zh_CN", "zh"},
                                         {"zh-Hans-CN", "zh"},
                                         {" RU ", "ru"},
                                         {"", "en"},
                                         {"C", "en"}}) {
    TestEnvironment t;
    t.locale = c.os;
    EXPECT_EQ(system_locale(t.env), c.language) << c.os.value_or("(none)");
  }
}

TEST(LoadForUi, ReportsTheSystemLaunchAtLoginState) {
  TestEnvironment t;
  write_text(t.file("settings.json"), R"({"startOnBoot": false})");
  t.launch_at_login->enabled = true;
  auto r = load_for_ui(t.env);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->start_on_boot);
  // The answer differs from the file, yet the file is left as it was.
  EXPECT_EQ(read_text(t.file("settings.json")), R"({"startOnBoot": false})");

  // A failed read fails the whole load; the stored false is not used as a fallback.
  t.launch_at_login->fail_read = "no session";
  auto failed = load_for_ui(t.env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), app_error("AUTOSTART_ERROR", "Failed to update the system startup setting",
                                      nlohmann::json{{"operation", "read"}, {"reason", "no session"}}));
}

TEST(ApplyAutostart, ChangesOnlyWhatDiffersAndNamesTheFailedOperation) {
  TestEnvironment t;
  auto& fake = *t.launch_at_login;
  ASSERT_TRUE(apply_autostart(t.env, false));
  EXPECT_EQ(fake.calls, std::vector<std::string>{"read"});

  ASSERT_TRUE(apply_autostart(t.env, true));
  EXPECT_TRUE(fake.enabled);

  // Launch at login is on by now, so asking for off must attempt the disable that fails here.
  fake.fail_disable = "denied";
  auto r = apply_autostart(t.env, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().details, nlohmann::json({{"operation", "disable"}, {"reason", "denied"}}));

  // Set off by hand, so the next call finds a difference and has to enable.
  fake.enabled = false;
  fake.fail_enable = "denied";
  EXPECT_EQ((*apply_autostart(t.env, true).error().details)["operation"], "enable");
}

}  // namespace
}  // namespace vesk::settings
