/*
 * Drives the main window through a recording shell and a manual clock, checking its size, its
 * reveal and its re-creation. Window events start delayed fit requests that run as tasks, so the
 * tests wait for the waiters, advance the clock and join the tasks before they read the shell.
 * Creation on reveal is also a task and is guarded by the shared `main_window_creating` flag.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib.hpp"
#include "test_app.hpp"
#include "window.hpp"

namespace vesk::window {
namespace {

using testing::TestApp;

struct FitCase {
  double screen_w, screen_h, scale;
  double width, height;
};

// Sizes are divided by the scale, the height loses 24, and both are then held within bounds. 1440
// / 2 - 24 = 696; 900 - 24 = 876 is cut to 770; 500 - 24 = 476 is raised to 560.
TEST(Fit, TargetFollowsTheScreenWithinTheBounds) {
  for (const auto& c : std::vector<FitCase>{{1440, 900, 1, 400, 770},
                                            {1280, 720, 1, 400, 696},
                                            {2560, 1440, 2, 400, 696},
                                            {370, 500, 1, 360, 560},
                                            {1920, 1080, 0, 400, 770},  // scale raised to 0.01
                                            {1000, 700.5, 1, 400, 676.5}}) {
    auto t = fit_target(c.screen_w, c.screen_h, c.scale);
    EXPECT_DOUBLE_EQ(t.width, c.width) << c.screen_w << "x" << c.screen_h;
    EXPECT_DOUBLE_EQ(t.height, c.height) << c.screen_w << "x" << c.screen_h;
  }
}

TEST(Fit, ResizesAndCentresOnlyWhenOffByAPixelOrMore) {
  TestApp a;
  auto& w = a.shell->windows["main"];
  w.monitor = shell::Monitor{2560, 1440, 2};  // 1280 x 720 logical
  w.inner = {800, 1392.2};                    // 400 x 696.1: within a pixel
  fit_window_to_screen(*a.app, "main");
  EXPECT_EQ(a.shell->calls().size(), 2u);  // monitor and size only
  // 1540 / 2 = 770 is 74 above the target of 696, so the window is resized to 696 * 2 = 1392
  // physical pixels and then centred.
  w.inner = {800, 1540};
  fit_window_to_screen(*a.app, "main");
  EXPECT_DOUBLE_EQ(a.shell->windows["main"].inner.height, 1392);
  auto calls = a.shell->calls();
  EXPECT_EQ(calls.back(), "center main");
  w.monitor.reset();  // on no screen: nothing
  a.shell->clear_records();
  fit_window_to_screen(*a.app, "main");
  EXPECT_EQ(a.shell->calls(), std::vector<std::string>{"current_monitor main"});
}

TEST(Fit, OnlyTheNewestOfSeveralRequestsRuns) {
  TestApp a;
  auto& w = a.shell->windows["main"];
  w.monitor = shell::Monitor{1280, 720, 1};
  for (int i = 0; i < 3; ++i) {
    handle_window_event(*a.app, "main", shell::WindowEvent::Moved);
  }
  handle_window_event(*a.app, "other", shell::WindowEvent::Moved);  // not "main": no request
  // All three requests must be waiting before the clock moves; one that started late would count
  // its delay from a later time.
  ASSERT_TRUE(a.clock->wait_for_waiters(3));
  a.clock->advance(std::chrono::milliseconds(349));
  // Real time for a request that woke too early to do its work, so that the next check could catch
  // it. The delay is 349 + 1 = 350 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_DOUBLE_EQ(a.shell->windows["main"].inner.height, 770);  // not yet
  a.clock->advance(std::chrono::milliseconds(1));
  a.app->tasks().join_all();
  int sizes = 0;
  for (const auto& c : a.shell->calls()) sizes += c == "set_logical_size main";
  EXPECT_EQ(sizes, 1);
  EXPECT_DOUBLE_EQ(a.shell->windows["main"].inner.height, 696);
}

TEST(Reveal, RestoresShowsFocusesAndShowsTheDock) {
  TestApp a;
  a.shell->windows["main"].minimized = true;
  reveal_main_window(*a.app);
  auto& w = a.shell->windows["main"];
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(a.shell->dock_visible, true);
  // A step that fails does not stop the next one.
  a.shell->failing = {"is_minimized", "show"};
  // Resets the window, so the focus seen below cannot be left over from the first reveal.
  a.shell->windows["main"] = {};
  reveal_main_window(*a.app);
  EXPECT_TRUE(a.shell->windows["main"].focused);
}

TEST(Reveal, RecreatesAMissingWindowOnceAtATime) {
  TestApp a;
  a.app->state().main_window_creating = true;  // one is under way
  reveal_main_window(*a.app);
  a.app->tasks().join_all();
  EXPECT_FALSE(a.shell->windows.contains("main"));
  a.app->state().main_window_creating = false;
  reveal_main_window(*a.app);
  a.app->tasks().join_all();
  ASSERT_TRUE(a.shell->windows.contains("main"));
  EXPECT_FALSE(a.app->state().main_window_creating);
  EXPECT_EQ(a.shell->dock_visible, true);
}

TEST(Reveal, AMissingConfigurationFailsAndTheNextRevealTriesAgain) {
  TestApp a;
  a.app->windows().clear();
  EXPECT_EQ(create_main_window(*a.app).error(),
            app_error("MAIN_WINDOW_CONFIG_NOT_FOUND", "Failed to find main window configuration",
                      nlohmann::json{{"label", "main"}}));
  reveal_main_window(*a.app);
  a.app->tasks().join_all();
  // The failed task must clear the flag, since a reveal that finds it set creates nothing.
  EXPECT_FALSE(a.app->state().main_window_creating);
  a.shell->failing.insert("create_window");
  // With the configuration back, the next failure comes from the shell and carries its reason.
  a.app->windows() = app_config::built_in().windows;
  auto failed = create_main_window(*a.app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "MAIN_WINDOW_CREATE_FAILED");
  EXPECT_EQ((*failed.error().details)["reason"], "refused by test");
}

}  // namespace
}  // namespace vesk::window
