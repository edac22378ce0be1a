#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/own_env.hpp"
#include "platform/process.hpp"
#include "shell/gtk/input_method.hpp"

namespace vesk::platform {
namespace {

std::vector<std::string> texts(const std::vector<char*>& env) {
  std::vector<std::string> out;
  for (char* entry : env) out.emplace_back(entry == nullptr ? "(end)" : entry);
  return out;
}

TEST(OwnEnv, EnvironmentWithoutDropsTheNamedEntriesOnly) {
  char a[] = "WEBKIT_X=1", b[] = "WEBKIT_X_MORE=2", h[] = "HOME=/h", d[] = "WEBKIT_X", e[] = "=odd";
  char* env[] = {a, b, h, d, e, nullptr};
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> kept;
  } cases[] = {
      {{}, {"WEBKIT_X=1", "WEBKIT_X_MORE=2", "HOME=/h", "WEBKIT_X", "=odd", "(end)"}},
      // A name is the whole text before '=': a longer name with the same start stays.
      {{"WEBKIT_X"}, {"WEBKIT_X_MORE=2", "HOME=/h", "=odd", "(end)"}},
      {{"HOME", "WEBKIT_X_MORE"}, {"WEBKIT_X=1", "WEBKIT_X", "=odd", "(end)"}},
      {{"ABSENT"}, {"WEBKIT_X=1", "WEBKIT_X_MORE=2", "HOME=/h", "WEBKIT_X", "=odd", "(end)"}},
  };
  for (const auto& row : cases) EXPECT_EQ(texts(environment_without(env, row.names)), row.kept);
  char* none[] = {nullptr};
  EXPECT_EQ(texts(environment_without(none, {"HOME"})), std::vector<std::string>{"(end)"});
}

// A child of the test process runs only the thread that forked it, as the
// application runs only its libraries' threads before it starts one: there
// the variable is set for the process, and a program it starts does not see
// it.
TEST(OwnEnv, SetBeforeThreadsStartAndKeptFromStartedPrograms) {
  EXPECT_EXIT(
      {
        bool ok = no_thread_started_since_load() && set_for_this_process_only("VESK_OWN_ENV_TEST", "1") &&
                  std::getenv("VESK_OWN_ENV_TEST") != nullptr && kept_from_children().size() == 1 &&
                  // set already: not set again, not counted twice
                  !set_for_this_process_only("VESK_OWN_ENV_TEST", "2") && kept_from_children().size() == 1;
        auto printed = system_process_runner()->run("/usr/bin/env", {});
        ok = ok && printed && printed->exit_code == 0 && printed->stdout_bytes.find("PATH=") != std::string::npos &&
             printed->stdout_bytes.find("VESK_OWN_ENV_TEST") == std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OwnEnv, NotSetWhileAnotherThreadRunsOrWhenTheUserSetIt) {
  EXPECT_EXIT(
      {
        ::setenv("VESK_OWN_ENV_USER", "mine", 1);
        bool ok = !set_for_this_process_only("VESK_OWN_ENV_USER", "1") &&
                  std::string(std::getenv("VESK_OWN_ENV_USER")) == "mine";
        std::thread other([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
        ok = ok && !no_thread_started_since_load() && !set_for_this_process_only("VESK_OWN_ENV_THREADS", "1") &&
             std::getenv("VESK_OWN_ENV_THREADS") == nullptr && kept_from_children().empty();
        other.join();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::platform

namespace vesk::shell::gtk {
namespace {

TEST(InputMethod, MayUseXimWhereverGtkCouldChooseIt) {
  const struct {
    const char* env;
    const char* setting;
    const char* ctype;
    bool may;
  } cases[] = {
      {"", "", "C.UTF-8", false},
      {"", "", "en_US.UTF-8", false},
      {"", "", "C", false},
      {"", "", "", false},
      // XIM is the default for these languages, named in any letter case.
      {"", "", "zh_CN.UTF-8", true},
      {"", "", "ja_JP.UTF-8", true},
      {"", "", "ko_KR.UTF-8", true},
      {"", "", "th_TH.UTF-8", true},
      {"", "", "ZH_tw", true},
      {"", "", "zh", true},
      // Named by the environment or the setting, alone or in a list.
      {"xim", "", "en_US.UTF-8", true},
      {"", "xim", "en_US.UTF-8", true},
      {"ibus:xim", "", "C.UTF-8", true},
      {"", "none:xim", "C.UTF-8", true},
      // Another module named: the locale still decides when it does not exist.
      {"ibus", "", "zh_CN.UTF-8", true},
      {"ibus", "", "de_DE.UTF-8", false},
      {"gtk-im-context-simple", "ibus", "C.UTF-8", false},
      // Not a name of XIM: GTK's names are matched exactly.
      {"ximx", "", "C.UTF-8", false},
      {"XIM", "", "C.UTF-8", false},
      {"", "fcitx:xi", "fr_FR", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_use_xim(c.env, c.setting, c.ctype), c.may) << c.env << " | " << c.setting << " | " << c.ctype;
  }
}

}  // namespace
}  // namespace vesk::shell::gtk
