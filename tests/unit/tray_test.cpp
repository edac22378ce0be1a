// The tray against a recording shell: the snapshot from the shared state,
// the icon lookup and its cache, creation and refresh, the traffic title's
// poller, the menu dispatch and the exit clean-up with its bounded wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app.hpp"
#include "captured_log.hpp"
#include "commands/vpn.hpp"
#include "constants.hpp"
#include "fake_shell.hpp"
#include "manual_clock.hpp"
#include "platform/process.hpp"
#include "ports.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"
#include "test_environment.hpp"
#include "tray/actions.hpp"
#include "tray/icon.hpp"
#include "tray/menu.hpp"
#include "tray/traffic_title.hpp"
#include "tray/tray.hpp"
#include "vpn_process/status.hpp"

namespace vesk::tray {
namespace {

using namespace std::chrono_literals;
using state::VpnState;
namespace fs = std::filesystem;

// Waits in real time until `done` holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// An existing file of that name is overwritten, so a test can put a real icon back over a broken
// one. The source must exist, or copy_file throws and the test fails.
void copy_icon(const std::string& file, const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(source_tray_icon_dir() / file, dir / file, fs::copy_options::overwrite_existing);
}

// Creates missing parent directories and truncates an existing file. The stream is a temporary, so
// the text is flushed and the file closed before the function returns, and a following lookup sees
// it whole.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Makes a guarded value poisoned by throwing from inside its callback, as a failing holder would.
// The lambda spells out its int return type because its body only throws and would otherwise
// deduce void.
template <class T>
void poison(tasks::Guarded<T>& guarded) {
  // The exception leaves the guarded call again, so it is caught here; only the mark on the value
  // outlives this function.
  try {
    (void)guarded.with([](T&) -> int { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

// An application with the real tray over the recording shell, a manual
// clock and a resource directory of its own.
struct TrayApp {
  testing::TestEnvironment t;
  testing::TempDir resources;
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  // Declared last so that it is destroyed first: the application goes while the environment, the
  // resource directory, the shell and the clock still exist.
  std::unique_ptr<App> app;

  // A shell passed as `with_shell` replaces the recording one inside the application only;
  // `shell`, and with it icon(), then records nothing.
  explicit TrayApp(std::function<void(Environment&)> adjust = {}, std::shared_ptr<shell::Shell> with_shell = nullptr) {
    Environment env = t.env;
    env.clock = clock;
    // The path is copied into the lambda, so the lookup does not depend on this object. The
    // directory starts without a tray folder, and icons come from the sources until a test adds
    // one.
    env.resource_dir = [dir = resources.path()]() -> Expected<fs::path, std::string> { return dir; };
    // Runs after the clock and the resource directory are set, so a test can override either of
    // them.
    if (adjust) adjust(env);
    auto created = App::create(std::move(env), with_shell ? with_shell : shell, std::make_shared<ShellTray>());
    // ASSERT macros return from the function and cannot be used in a constructor; GoogleTest
    // reports the exception as a failure of the running test.
    if (!created) throw std::runtime_error(created.error());
    app = std::move(created).value();
  }

  state::BridgeState& state() { return app->state(); }

  // Leaving out `selected` also clears an earlier selection.
  void nodes(std::vector<state::TrayNodeOption> list, std::optional<std::string> selected = std::nullopt) {
    (void)state().tray_nodes.set(std::move(list));
    (void)state().tray_selected_node_id.set(std::move(selected));
  }
  void status(VpnState vpn) { (void)state().vpn_status.set(state::VpnStatusSnapshot{vpn, {}, {}}); }

  // Throws when no icon has been created under TRAY_ID, so call it only after initialize_tray has
  // succeeded.
  const testing::FakeShell::TrayIcon& icon() const { return shell->trays.at(std::string(TRAY_ID)); }
};

// ---- the snapshot

TEST(TraySnapshot, NormalisesTheModeAndFindsTheSelectedNode) {
  struct Case {
    const char* mode;
    std::optional<std::string> selected;
    const char* want_mode;
    const char* want_selected;
  };
  // The mode must match exactly: other capitals, a space at either end or a missing "mode." prefix
  // all give mode.smart. The node is looked up independently, so the row with "MODE.SPLIT" still
  // finds node 2. An absent, empty or unlisted id gives the first node, 1.
  const Case cases[] = {
      {"mode.split", "2", "mode.split", "2"},  {"mode.global", "3", "mode.global", "1"},  // not listed: the first node
      {"", std::nullopt, "mode.smart", "1"},   {"MODE.SPLIT", "2", "mode.smart", "2"},
      {" mode.split", "2", "mode.smart", "2"}, {"split", "2", "mode.smart", "2"},
      {"mode.global ", "", "mode.smart", "1"},
  };
  for (const auto& c : cases) {
    TrayApp a;
    (void)a.state().tray_mode.set(c.mode);
    a.nodes({{"1", "One", std::nullopt}, {"2", "Two", "se"}}, c.selected);
    auto s = capture_tray_snapshot(*a.app);
    EXPECT_EQ(s.mode, c.want_mode) << c.mode;
    // Stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(s.selected) << c.mode;
    EXPECT_EQ(s.selected->id, c.want_selected) << c.mode;
  }
}

TEST(TraySnapshot, ReadsTheStateWordsAndTheBusyFlag) {
  // Active covers the transitional states too: Connecting and Reconnecting count as on, while
  // Error counts as off like Disconnected.
  const std::pair<VpnState, bool> cases[] = {{VpnState::Disconnected, false},
                                             {VpnState::Connecting, true},
                                             {VpnState::Connected, true},
                                             {VpnState::Reconnecting, true},
                                             {VpnState::Error, false}};
  for (const auto& [vpn, active] : cases) {
    TrayApp a;
    a.status(vpn);
    // Set in all five rounds, which shows that the busy flag is reported as stored, whatever the
    // connection state.
    a.state().tray_toggle_busy = true;
    (void)a.state().tray_locale.set("ru");
    auto s = capture_tray_snapshot(*a.app);
    EXPECT_EQ(s.status, vpn);
    EXPECT_EQ(s.active, active) << vpn;
    EXPECT_TRUE(s.busy);
    EXPECT_EQ(s.locale, "ru");
    EXPECT_FALSE(s.selected);  // no nodes
  }
}

TEST(TraySnapshot, PoisonedCopiesGiveTheirDefaults) {
  TrayApp a;
  // Changed after the application was built, yet the snapshot below follows it: the system
  // language is looked up when needed, not fixed at creation. "pt_BR.UTF-8" is cut down to "pt".
  a.t.locale = "pt_BR.UTF-8";
  (void)a.state().tray_mode.set("mode.global");
  a.nodes({{"1", "One", std::nullopt}}, "1");
  // The stored status, mode and node list all differ from the defaults expected below, so a value
  // that leaked through the poisoning would be noticed.
  a.status(VpnState::Connected);
  poison(a.state().vpn_status);
  poison(a.state().tray_mode);
  poison(a.state().tray_nodes);
  poison(a.state().tray_locale);
  auto s = capture_tray_snapshot(*a.app);
  EXPECT_EQ(s.status, VpnState::Disconnected);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.mode, "mode.smart");
  EXPECT_TRUE(s.nodes.empty());
  EXPECT_EQ(s.locale, "pt");  // the system language
  // Mode, state and node follow the application's name; with no node to show, the last part is the
  // text for smart selection.
  EXPECT_EQ(tray_tooltip(s), "Vesk - Inteligente - Desativada - Seleção inteligente");
}

// ---- the icon

TEST(TrayIcon, FileNamesByModeAndState) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"mode.split", true, "mode.split.on.png"},   {"mode.split", false, "mode.split.off.png"},
      {"mode.global", true, "mode.global.on.png"}, {"mode.global", false, "mode.global.off.png"},
      {"mode.smart", true, "mode.smart.on.png"},   {"mode.smart", false, "mode.smart.off.png"},
      {"Mode.Split", true, "mode.smart.on.png"},   {"", false, "mode.smart.off.png"},
  };
  for (const auto& [mode, active, file] : cases) EXPECT_EQ(tray_icon_file_name(mode, active), file) << mode;
}

TEST(TrayIcon, LooksInTheResourceDirectoryTheSourcesAndTheWorkingDirectoryInThatOrder) {
  EXPECT_EQ(tray_icon_candidates(fs::path("/res"), "/src/resources/tray", "mode.split.on.png"),
            (std::vector<fs::path>{"/res/tray/mode.split.on.png", "/src/resources/tray/mode.split.on.png",
                                   "resources/tray/mode.split.on.png"}));
  // Without a resource directory its candidate is left out altogether and the order of the other
  // two stays.
  EXPECT_EQ(tray_icon_candidates(std::nullopt, "/src/resources/tray", "mode.smart.off.png"),
            (std::vector<fs::path>{"/src/resources/tray/mode.smart.off.png", "resources/tray/mode.smart.off.png"}));

  testing::TempDir dir;
  const fs::path first = dir.path() / "a", second = dir.path() / "b", third = dir.path() / "c";
  write_file(third, "x");
  EXPECT_EQ(first_present({first, second, third}), third);
  write_file(first, "x");
  EXPECT_EQ(first_present({first, second, third}), first);
  // Presence is all that counts, not the kind of entry. A directory or a dangling link at an
  // earlier place therefore hides a good image at a later one; a check that followed links would
  // skip the dangling one.
  fs::create_directories(second / "dir");
  EXPECT_EQ(first_present({second / "dir", third}), second / "dir");  // a directory counts
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(first_present({dir.path() / "dangling", third}), dir.path() / "dangling");
  EXPECT_EQ(first_present({second / "missing"}), std::nullopt);
}

TEST(TrayIcon, TheResourceDirectoryWinsAndADecodedImageIsKept) {
  TrayApp a;
  copy_icon("mode.global.on.png", a.resources.path() / "tray");
  const fs::path in_resources = a.resources.path() / "tray" / "mode.global.on.png";

  auto first = tray_icon_image(*a.app, a.state(), "mode.global", true);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, in_resources.string());
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 64u);
  // Four bytes a pixel, 64 * 64 * 4 = 16384, with alpha as the fourth.
  EXPECT_EQ(first->rgba.size(), 64u * 64u * 4u);
  EXPECT_EQ(first->rgba[0 * 4 + 3], 0);                 // a transparent corner
  // Row 32, column 10: pixel 2058, whose alpha is byte 2058 * 4 + 3 = 8235.
  EXPECT_EQ(first->rgba[(32 * 64 + 10) * 4 + 3], 255);  // an opaque badge

  // Replacing the file changes nothing once the image is kept.
  write_file(in_resources, "not a png any more");
  // The file can no longer be decoded, so success here can only come from the cache.
  auto second = tray_icon_image(*a.app, a.state(), "mode.global", true);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);

  // Without a copy of its own, the sources' image is taken.
  auto split = tray_icon_image(*a.app, a.state(), "mode.split", false);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->path, (source_tray_icon_dir() / "mode.split.off.png").string());
  // One entry for mode.global on and one for mode.split off; the repeated request added none.
  EXPECT_EQ(a.state().tray_icon_cache.get()->size(), 2u);
}

TEST(TrayIcon, AnEntryThatDoesNotDecodeFailsWithoutTryingFurtherAndIsNotKept) {
  TrayApp a;
  // The sources hold a good mode.smart.off.png, so a lookup that went on after the bad entry would
  // succeed. Failing in both rounds shows that the first entry present decides.
  for (bool directory : {false, true}) {
    const fs::path place = a.resources.path() / "tray" / "mode.smart.off.png";
    // Clears the file left by the first round, where a directory of the same name could not be
    // created.
    fs::remove_all(place);
    if (directory) {
      fs::create_directories(place);
    } else {
      write_file(place, "GIF89a");
    }
    auto image = tray_icon_image(*a.app, a.state(), "mode.smart", false);
    ASSERT_FALSE(image) << directory;
    EXPECT_EQ(image.error().code, "TRAY_ICON_LOAD_FAILED");
    EXPECT_EQ(image.error().message, "Failed to load tray icon");
    EXPECT_TRUE(image.error().details->contains("reason"));
    EXPECT_TRUE(a.state().tray_icon_cache.get()->empty());
  }
  // The second round left a directory here, which copy_file could not replace with a file.
  fs::remove_all(a.resources.path() / "tray" / "mode.smart.off.png");
  copy_icon("mode.smart.off.png", a.resources.path() / "tray");
  EXPECT_TRUE(tray_icon_image(*a.app, a.state(), "mode.smart", false));  // tried again, now found
}

TEST(TrayIcon, APoisonedCacheIsAMissAndNothingIsKept) {
  TrayApp a;
  poison(a.state().tray_icon_cache);
  auto image = tray_icon_image(*a.app, a.state(), "mode.split", true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->path, (source_tray_icon_dir() / "mode.split.on.png").string());
}

// ---- creation and refresh

TEST(TrayRefresh, CreationInstallsIconTooltipAndMenuOfOneSnapshot) {
  TrayApp a;
  (void)a.state().tray_mode.set("mode.split");
  (void)a.state().tray_locale.set("es");
  a.nodes({{"5", "Madrid", "es"}}, "5");
  ASSERT_TRUE(initialize_tray(*a.app));
  const auto& icon = a.icon();
  EXPECT_EQ(icon.spec.image_path, (source_tray_icon_dir() / "mode.split.off.png").string());
  // The flag comes from the node's country code: "es" becomes the two regional indicator
  // characters for E and S.
  EXPECT_EQ(icon.spec.tooltip, "Vesk - División - Desactivada - \U0001F1EA\U0001F1F8 Madrid");
  EXPECT_EQ(icon.spec.menu, tray_menu(capture_tray_snapshot(*a.app)));
  // The state keeps a copy of the menu on show, which later tests compare against.
  EXPECT_EQ(*a.state().tray_menu.get(), icon.spec.menu);
  EXPECT_EQ(icon.title, "");

  // A second initialisation is a refresh.
  a.status(VpnState::Connecting);
  ASSERT_TRUE(initialize_tray(*a.app));
  // Connecting counts as active, so the icon is the "on" one, and the first item already offers
  // deactivation although it cannot be chosen yet.
  EXPECT_EQ(a.icon().spec.image_path, (source_tray_icon_dir() / "mode.split.on.png").string());
  EXPECT_EQ(a.icon().spec.menu.items.at(0).text, "Desactivar");
  EXPECT_FALSE(a.icon().spec.menu.items.at(0).enabled);
}

TEST(TrayRefresh, FollowsModeNodeLanguageAndState) {
  TrayApp a;
  ASSERT_TRUE(initialize_tray(*a.app));
  (void)a.state().tray_mode.set("mode.global");
  (void)a.state().tray_locale.set("zh");
  a.nodes({{"1", "A", std::nullopt}, {"2", "B", std::nullopt}}, "2");
  a.status(VpnState::Error);
  ASSERT_TRUE(refresh_tray(*a.app));
  // Error reads as off, and node B has no country code, so no flag precedes its name.
  EXPECT_EQ(a.icon().spec.tooltip, "Vesk - 全局 - 关 - B");
  EXPECT_EQ(a.icon().spec.image_path, (source_tray_icon_dir() / "mode.global.off.png").string());
  EXPECT_TRUE(a.icon().spec.menu.items.at(3).children.at(1).checked);
  EXPECT_EQ(*a.state().tray_menu.get(), a.icon().spec.menu);
}

TEST(TrayRefresh, Failures) {
  struct Case {
    const char* name;
    bool create_first;
    const char* failing;
    AppError error;
  };
  // The empty `failing` name in the first row matches no shell call; that refresh fails because no
  // icon was created.
  const Case cases[] = {
      {"no tray icon yet", false, "", app_error("TRAY_NOT_INITIALIZED", "Tray icon is not initialized")},
      {"icon refused", true, "set_tray_icon",
       app_error("TRAY_UPDATE_FAILED", "Failed to update tray icon", nlohmann::json{{"reason", "refused by test"}})},
      {"menu refused", true, "set_tray_menu",
       app_error("TRAY_UPDATE_FAILED", "Failed to update tray menu", nlohmann::json{{"reason", "refused by test"}})},
  };
  for (const auto& c : cases) {
    TrayApp a;
    if (c.create_first) {
      ASSERT_TRUE(initialize_tray(*a.app));
    }
    // A copy taken before the language changes to Russian. A refresh that stored its new menu
    // despite the failure would then differ from it; in the first row the copy holds no menu.
    const auto kept = *a.state().tray_menu.get();
    a.shell->failing.insert(c.failing);
    (void)a.state().tray_locale.set("ru");
    auto refreshed = refresh_tray(*a.app);
    ASSERT_FALSE(refreshed) << c.name;
    EXPECT_EQ(refreshed.error(), c.error) << c.name;
    EXPECT_EQ(*a.state().tray_menu.get(), kept) << c.name;             // the kept menu stays
    // In the first row nothing else could have filled the cache, so the image is loaded before the
    // missing tray is reported.
    EXPECT_EQ(a.state().tray_icon_cache.get()->size(), 1u) << c.name;  // the icon was loaded all the same
  }
}

TEST(TrayRefresh, CreationRefusedAndAPoisonedRefreshLock) {
  TrayApp a;
  a.shell->failing.insert("create_tray");
  auto created = initialize_tray(*a.app);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), app_error("TRAY_INITIALIZE_FAILED", "Failed to initialize tray icon",
                                       nlohmann::json{{"reason", "refused by test"}}));
  // The menu is recorded only once the shell has accepted the icon.
  EXPECT_FALSE(a.state().tray_menu.get()->has_value());

  // No icon exists at this point either, yet the error names the lock: it is taken before the tray
  // is looked for.
  poison(a.state().tray_refresh_lock);
  auto refreshed = refresh_tray(*a.app);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), app_error("BRIDGE_STATE_LOCK_FAILED", "Failed to access tray refresh state",
                                         nlohmann::json{{"stage", "trayRefresh"}}));
}

// A refresh asked for on the main thread while a task holds the refresh
// lock (and would wait for the main thread) returns at once, and the tray
// still ends up showing the state of that request.
TEST(TrayRefresh, OnTheMainThreadItNeverWaitsForAHeldRefreshLock) {
  TrayApp a;
  ASSERT_TRUE(initialize_tray(*a.app));
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::thread holder([&] {
    (void)a.state().tray_refresh_lock.with([&](std::monostate&) {
      std::unique_lock lock(m);
      holding = true;
      cv.notify_all();
      // Waiting gives up `m` but not the refresh lock, so the test thread can go on while the
      // refresh lock stays held.
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    // Without this wait the refresh could get the lock before the holder does, and the test would
    // prove nothing.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  (void)a.state().tray_locale.set("ru");
  EXPECT_TRUE(refresh_tray(*a.app));  // returns while the lock is held
  // The language is already "ru" but the menu is still the English one: the request was put off,
  // not carried out.
  EXPECT_EQ(a.icon().spec.menu.items.at(0).text, "Enable");
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  holder.join();
  // The postponed refresh runs as a task of the application. It needs the lock, so the holder has
  // to be released first, and it must finish before the menu is read.
  a.app->tasks().join_all();
  EXPECT_EQ(a.icon().spec.menu.items.at(0).text, "Включить");
}

// ---- the traffic title

TEST(TrafficTitlePolling, RunsOnlyWithTheIconAndOnlyOnce) {
  // Keeps the poller from reaching a running core, so the titles below depend only on the stored
  // snapshot.
  testing::prefer_unused_control_port();
  TrayApp a;
  a.status(VpnState::Connected);
  sync_mac_traffic_title_polling(*a.app, a.state(), VpnState::Connected);
  EXPECT_FALSE(a.state().traffic_title_polling.load());  // no icon, no poller
  EXPECT_EQ(a.state().traffic_title_generation.load(), 0u);

  ASSERT_TRUE(initialize_tray(*a.app));  // connected: the poller starts
  EXPECT_TRUE(a.state().traffic_title_polling.load());
  EXPECT_EQ(a.state().traffic_title_generation.load(), 1u);
  // The poller begins a pause only after its poll, so a begun wait means that the title has been
  // set.
  ASSERT_TRUE(a.clock->wait_for_waits_begun(1));  // its first poll is done
  EXPECT_EQ(a.icon().title, "0B");
  sync_mac_traffic_title_polling(*a.app, a.state(), VpnState::Connected);
  EXPECT_EQ(a.state().traffic_title_generation.load(), 1u);  // already polling

  // The core cannot be read: the title keeps the stored total.
  (void)a.state().traffic_snapshot.set(state::TrafficSnapshot{1024, 512, 1});
  // The clock moves only by hand; one whole interval ends the pause and brings exactly one more
  // poll. The title then shows 1024 + 512 = 1536 bytes, which is 1.50KB.
  a.clock->advance(std::chrono::milliseconds(TRAFFIC_POLL_INTERVAL_MS));
  ASSERT_TRUE(a.clock->wait_for_waits_begun(2));
  ASSERT_TRUE(a.clock->wait_for_waiters(1));
  EXPECT_EQ(a.icon().title, "1.50KB");

  // Stopped and restarted within one pause: one poller is left.
  sync_mac_traffic_title_polling(*a.app, a.state(), VpnState::Disconnected);
  EXPECT_EQ(a.icon().title, "");
  EXPECT_FALSE(a.state().traffic_title_polling.load());
  sync_mac_traffic_title_polling(*a.app, a.state(), VpnState::Connected);
  // Stopping and starting each raise the generation, 1 to 2 to 3. That is how a poller still in
  // its pause can tell that it has been replaced, even though polling is on again.
  EXPECT_EQ(a.state().traffic_title_generation.load(), 3u);
  // Both the replaced poller and the new one are now pausing.
  ASSERT_TRUE(a.clock->wait_for_waiters(2));
  // Read before the clock moves; afterwards the new poller's next pause might already be counted.
  const auto begun = a.clock->waits_begun();
  a.clock->advance(std::chrono::milliseconds(TRAFFIC_POLL_INTERVAL_MS));
  ASSERT_TRUE(a.clock->wait_for_waits_begun(begun + 1));  // the new poller is in its next pause
  ASSERT_TRUE(a.clock->settle());                         // and the old one has seen the time
  // The advance woke both pollers, but only the new one paused again; the old one ended without
  // another poll.
  EXPECT_EQ(a.clock->waiters(), 1);
  EXPECT_EQ(a.clock->waits_begun(), begun + 1);
}

TEST(TrafficTitlePolling, TheTitleIsEmptyInEveryStateButConnected) {
  // Each state starts from a leftover title and a non-zero total, so an empty title shows that it
  // was actively cleared.
  for (VpnState vpn : {VpnState::Connecting, VpnState::Reconnecting, VpnState::Disconnected, VpnState::Error}) {
    TrayApp a;
    ASSERT_TRUE(initialize_tray(*a.app));
    (void)a.shell->set_tray_title(TRAY_ID, "stale");
    (void)a.state().traffic_snapshot.set(state::TrafficSnapshot{5, 5, 1});
    a.status(vpn);
    update_mac_traffic_title(*a.app);
    EXPECT_EQ(a.icon().title, "") << vpn;
  }
  TrayApp a;
  ASSERT_TRUE(initialize_tray(*a.app));
  a.status(VpnState::Connected);
  (void)a.state().traffic_snapshot.set(state::TrafficSnapshot{UINT64_MAX, 7, 1});
  // The sum stops at the largest 64-bit value instead of wrapping to 6 bytes: 2^64 / 2^40 = 2^24 =
  // 16777216TB.
  update_mac_traffic_title(*a.app);
  EXPECT_EQ(a.icon().title, "16777216TB");
  // An unreadable total counts as zero; the title is still shown because the state is Connected.
  poison(a.state().traffic_snapshot);
  update_mac_traffic_title(*a.app);
  EXPECT_EQ(a.icon().title, "0B");
}

}  // namespace
}  // namespace vesk::tray
