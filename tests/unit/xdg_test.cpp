/*
 * Checks how the base directories and the locale are derived from environment variables, using a
 * lookup over a map in place of the real environment.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/xdg.hpp"

namespace vesk::platform {
namespace {

// The map is copied into the lookup, which can outlive the call. An unset variable gives nullopt,
// while an empty one gives "".
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(XdgDirs, AbsoluteOverrideElseUnderHome) {
  EXPECT_EQ(*xdg_data_home(env_of({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})), "/d");
  EXPECT_EQ(*xdg_data_home(env_of({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}})), "/h/.local/share");
  EXPECT_EQ(*xdg_data_home(env_of({{"HOME", "/h"}})), "/h/.local/share");
  EXPECT_EQ(*xdg_config_home(env_of({{"HOME", "/h"}})), "/h/.config");
  EXPECT_EQ(*xdg_config_home(env_of({{"XDG_CONFIG_HOME", "/c"}})), "/c");
}

// An empty LC_ALL is passed over in favour of LC_MESSAGES. ".UTF-8" has nothing left once the
// codeset is cut off, so it counts as no locale.
TEST(LocaleFromEnv, FirstNonEmptyWithCodesetAndModifierStripped) {
  EXPECT_EQ(locale_from_env(env_of({{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US"}})), "zh_CN");
  EXPECT_EQ(locale_from_env(env_of({{"LANG", "de_DE@euro"}})), "de_DE");
  EXPECT_EQ(locale_from_env(env_of({{"LC_ALL", "pt_BR.UTF-8@x"}, {"LANG", "en"}})), "pt_BR");
  EXPECT_EQ(locale_from_env(env_of({})), std::nullopt);
  EXPECT_EQ(locale_from_env(env_of({{"LANG", ".UTF-8"}})), std::nullopt);
}

}  // namespace
}  // namespace vesk::platform
