#include <gtest/gtest.h>

#include <filesystem>

#include "captured_log.hpp"
#include "lib.hpp"
#include "test_app.hpp"
#include "window.hpp"

namespace vesk {
namespace {

using testing::TestApp;
using testing::write_text;

struct CloseCase {
  std::optional<std::string> settings;  // settings.json content; none: no file
  bool quitting;
  std::string label;
  bool held_back;
};

// A close is held back for the main window while the application is not quitting and closeToTray
// is not false. Settings that are missing or cannot be parsed count as closeToTray being on, so a
// damaged file does not make the close button end the application.
TEST(CloseRule, HidesOrLetsTheWindowClose) {
  for (const auto& c : std::vector<CloseCase>{
           {std::nullopt, false, "main", true},
           {R"({"closeToTray": true})", false, "main", true},
           {R"({"closeToTray": false})", false, "main", false},
           {"{not json", false, "main", true},
           {std::nullopt, true, "main", false},
           {std::nullopt, false, "other", false},
       }) {
    TestApp a;
    a.shell->windows["main"].visible = true;
    a.shell->windows["other"].visible = true;
    // Without this entry the close would minimize the window, and the check for a hidden one would
    // fail.
    a.shell->trays["vesk-main-tray"] = {};  // shown by the desktop
    if (c.settings) write_text(a.t.file("settings.json"), *c.settings);
    a.app->state().quitting = c.quitting;
    bool held = handle_window_event(*a.app, c.label, shell::WindowEvent::CloseRequested);
    EXPECT_EQ(held, c.held_back) << c.settings.value_or("(none)") << " " << c.label;
    EXPECT_EQ(a.shell->windows[c.label].visible, !c.held_back);
    if (c.held_back) {
      EXPECT_EQ(a.shell->dock_visible, false);
    }
  }
}

// Where the desktop shows no tray icon, a hidden window could not be brought
// back: closing minimises it instead, and the first such close says why.
TEST(CloseRule, MinimizesWhereNoTrayIconIsShown) {
  struct Case {
    const char* label;
    bool tray;
    std::optional<std::string> unseen;
    std::string reason;  // in the log line; empty: the window is hidden
  };
  for (const auto& c : std::vector<Case>{
           {"no host for the icon", true, "the StatusNotifier watcher has no host",
            "the StatusNotifier watcher has no host"},
           {"no tray icon at all", false, std::nullopt, "no tray icon vesk-main-tray"},
           {"an icon the desktop shows", true, std::nullopt, ""},
       }) {
    testing::CapturedLog log("vesk::lib");
    TestApp a;
    a.shell->windows["main"].visible = true;
    // Three states are told apart: no entry means no icon, an entry with a reason in unseen is an
    // icon the desktop does not show, and an entry without one is shown.
    if (c.tray) a.shell->trays["vesk-main-tray"].unseen = c.unseen;
    // The second close must be held back as well but add no log line, since the expected log has a
    // single warning.
    for (int close = 0; close < 2; ++close) {
      EXPECT_TRUE(handle_window_event(*a.app, "main", shell::WindowEvent::CloseRequested)) << c.label;
    }
    const auto& window = a.shell->windows["main"];
    EXPECT_EQ(window.visible, !c.reason.empty()) << c.label;
    EXPECT_EQ(window.minimized, !c.reason.empty()) << c.label;
    if (c.reason.empty()) {
      EXPECT_TRUE(log.lines().empty()) << c.label;
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{"warning [window] No tray icon is shown (" + c.reason +
                                                      "); closing the window minimizes it instead of hiding it"})
          << c.label;
    }
  }
}

TEST(RunEvents, TheExitCleanUpRunsOnce) {
  TestApp a;
  a.shell->trays["vesk-main-tray"] = {};
  // The first request sets quitting, cleans up and removes the tray icon; the second finds the
  // flag set and leaves the count at 1.
  handle_run_event(*a.app, shell::RunEvent::ExitRequested);
  handle_run_event(*a.app, shell::RunEvent::ExitRequested);
  EXPECT_EQ(a.tray->stops_before_exit.load(), 1);
  EXPECT_FALSE(a.shell->trays.contains("vesk-main-tray"));
  EXPECT_TRUE(a.app->state().quitting);

  TestApp b;  // the tray's quit item set the flag and cleaned up itself
  b.app->state().quitting = true;
  handle_run_event(*b.app, shell::RunEvent::ExitRequested);
  EXPECT_EQ(b.tray->stops_before_exit.load(), 0);
}

TEST(RunEvents, ReopenAndSecondLaunchRevealTheWindow) {
  TestApp a;
  a.shell->windows["main"].visible = false;
  handle_run_event(*a.app, shell::RunEvent::Reopen);
  EXPECT_TRUE(a.shell->windows["main"].visible);
  a.shell->windows["main"].visible = false;
  handle_second_instance(*a.app);
  EXPECT_TRUE(a.shell->windows["main"].visible);
  handle_run_event(*a.app, shell::RunEvent::Ready);  // ignored
}

TEST(RunEvents, ADestroyedWindowHidesTheDock) {
  TestApp a;
  a.shell->dock_visible = true;
  // False means nothing is held back: the window is already gone, and the dock is hidden whatever
  // its label.
  EXPECT_FALSE(handle_window_event(*a.app, "any", shell::WindowEvent::Destroyed));
  EXPECT_EQ(a.shell->dock_visible, false);
}

TEST(Setup, GoesOnPastBrokenStoresAndFitsTheWindow) {
  TestApp a;
  a.shell->windows["main"].monitor = shell::Monitor{1280, 720, 1};
  write_text(a.t.file("settings.json"), "{broken");
  // A temporary file left behind by an unfinished write can contain the account key, so setup has
  // to delete it, and the broken settings file must not stop it from getting that far.
  write_text(a.t.file(".config.json.7.tmp"), R"({"accountKey": "secret-key"})");
  setup_app(*a.app);
  EXPECT_FALSE(std::filesystem::exists(a.t.file(".config.json.7.tmp")));
  EXPECT_EQ(a.tray->initializations.load(), 1);
  EXPECT_EQ(a.shell->dock_visible, true);
  // The window is fitted to the monitor: 696 is 24 less than its height of 720.
  EXPECT_DOUBLE_EQ(a.shell->windows["main"].inner.height, 696);
}

}  // namespace
}  // namespace vesk
