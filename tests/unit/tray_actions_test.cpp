// The tray menu's actions and the exit clean-up: the dispatch of every
// identifier, what quitting shuts off, the exit's order and its once-only
// guard, main-thread work served while the exit waits, and the bounded wait
// when the stop is held up by a prompt nobody answers.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app.hpp"
#include "captured_log.hpp"
#include "commands/vpn.hpp"
#include "fake_shell.hpp"
#include "http/client.hpp"
#include "lib.hpp"
#include "manual_clock.hpp"
#include "platform/process.hpp"
#include "settings.hpp"
#include "test_environment.hpp"
#include "tray/actions.hpp"
#include "tray/tray.hpp"

namespace vesk::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

// Polls on real time, not on the test's manual clock, since it waits for other threads to make
// progress.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

// The recording shell with a main thread of its own kind: work that other
// threads hand to the main thread runs only when the main thread serves it,
// as in the real run loop, and the exit's wait serves it.
class MainQueueShell final : public shell::Shell {
 public:
  explicit MainQueueShell(std::shared_ptr<FakeShell> inner) : inner_(std::move(inner)) {}

  // The main thread is the one that constructed this shell, which for TrayApp is the thread
  // running the test.
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  // Only queues, even when called on the main thread; the work runs at a later serve_one.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  void run_on_main(std::function<void()> fn) override {
    // Run in place: queued work would wait for this same thread to serve it, and the wait below
    // would never end.
    if (on_main_thread()) return fn();
    // Shared between the waiting caller and the queued function. The caller returns only after the
    // main thread has run the work, so something must be serving the queue meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    post([fn = std::move(fn), done] {
      fn();
      done->store(true);
    });
    while (!done->load()) std::this_thread::sleep_for(1ms);
  }
  void wait_serving_main(const std::function<bool()>& done) override {
    // The condition is checked again after each piece of work, so whatever is still queued when it
    // comes true stays queued.
    while (!done()) {
      if (!serve_one()) std::this_thread::sleep_for(1ms);
    }
  }
  bool serve_one() {
    std::function<void()> fn;
    {
      // The lock covers only taking the work out. The work itself runs unlocked, because it may
      // post again and the mutex is not recursive.
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    return true;
  }

  // From here on the calls go straight to the recording shell on the caller's own thread, without
  // passing through the queue.
  shell::ShellResult emit(std::string_view e, std::string_view p) override { return inner_->emit(e, p); }
  bool has_window(std::string_view l) override { return inner_->has_window(l); }
  Expected<bool, std::string> is_minimized(std::string_view l) override { return inner_->is_minimized(l); }
  shell::ShellResult unminimize(std::string_view l) override { return inner_->unminimize(l); }
  shell::ShellResult show(std::string_view l) override { return inner_->show(l); }
  shell::ShellResult hide(std::string_view l) override { return inner_->hide(l); }
  shell::ShellResult minimize(std::string_view l) override { return inner_->minimize(l); }
  shell::ShellResult focus(std::string_view l) override { return inner_->focus(l); }
  shell::ShellResult create_window(std::string_view l) override { return inner_->create_window(l); }
  Expected<shell::Monitor, std::string> current_monitor(std::string_view l) override {
    return inner_->current_monitor(l);
  }
  Expected<shell::PhysicalSize, std::string> inner_size(std::string_view l) override { return inner_->inner_size(l); }
  shell::ShellResult set_logical_size(std::string_view l, double w, double h) override {
    return inner_->set_logical_size(l, w, h);
  }
  shell::ShellResult center(std::string_view l) override { return inner_->center(l); }
  shell::ShellResult set_dock_visible(bool v) override { return inner_->set_dock_visible(v); }
  bool has_tray(std::string_view id) override { return inner_->has_tray(id); }
  shell::ShellResult create_tray(std::string_view id, const shell::TrayIconSpec& s) override {
    return inner_->create_tray(id, s);
  }
  shell::ShellResult set_tray_icon(std::string_view id, std::string_view p) override {
    return inner_->set_tray_icon(id, p);
  }
  shell::ShellResult set_tray_tooltip(std::string_view id, std::string_view t) override {
    return inner_->set_tray_tooltip(id, t);
  }
  shell::ShellResult set_tray_menu(std::string_view id, const shell::Menu& m) override {
    return inner_->set_tray_menu(id, m);
  }
  shell::ShellResult set_tray_title(std::string_view id, std::string_view t) override {
    return inner_->set_tray_title(id, t);
  }
  bool remove_tray(std::string_view id) override { return inner_->remove_tray(id); }
  shell::ShellResult set_tray_visible(std::string_view id, bool v) override { return inner_->set_tray_visible(id, v); }
  std::optional<std::string> tray_unseen(std::string_view id) override { return inner_->tray_unseen(id); }
  void request_exit(int status) override { inner_->request_exit(status); }

 private:
  std::shared_ptr<FakeShell> inner_;
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// A runner whose every program waits for a person who never answers: it
// ends only when the runner is told to end what is running.
class UnansweredPrompt final : public platform::ProcessRunner {
 public:
  std::atomic<int> started{0};
  std::atomic<int> ended{0};

  using platform::ProcessRunner::run;

  Expected<util::ProcessOutput, std::string> run(const std::string&, const std::vector<std::string>&,
                                                 const platform::RunOptions&) override {
    std::unique_lock lock(mutex_);
    // Counted under the lock, which is given up only inside the wait. A test that sees the count
    // and then calls end_running therefore cannot slip in before the generation is read.
    ++started;
    // A run ends once the generation differs from the one it began with. If it starts at 0, the
    // next end_running makes that 1 and frees it, while a run started afterwards remembers 1 and
    // waits for another call.
    const auto generation = generation_;
    cv_.wait(lock, [&] { return generation_ != generation; });
    return util::ProcessOutput{};  // no exit code: ended by a signal
  }
  void end_running() override {
    std::lock_guard lock(mutex_);
    ++generation_;
    ++ended;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int generation_ = 0;
};

// An application built on fakes: a recording shell, a clock that moves only when told, and a
// process runner that never answers. The app is declared last, so it is destroyed before the parts
// it was given.
struct TrayApp {
  testing::TestEnvironment t;
  std::shared_ptr<FakeShell> fake = std::make_shared<FakeShell>();
  std::shared_ptr<MainQueueShell> shell = std::make_shared<MainQueueShell>(fake);
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::shared_ptr<UnansweredPrompt> prompt = std::make_shared<UnansweredPrompt>();
  std::unique_ptr<App> app;

  explicit TrayApp(std::function<void(Environment&)> adjust = {}) {
    Environment env = t.env;
    env.clock = clock;
    env.process_runner = prompt;
    // Runs after the fakes are in place and before the app is created, so a test can replace any
    // of them.
    if (adjust) adjust(env);
    auto created = App::create(std::move(env), shell, std::make_shared<ShellTray>());
    if (!created) throw std::runtime_error(created.error());
    app = std::move(created).value();
    // The main window must be entered by hand, as the open-window action and its checks work on
    // this record.
    fake->windows["main"] = FakeShell::Window{};
    if (auto made = initialize_tray(*app); !made) throw std::runtime_error(made.error().message);
    // Drops the calls made by setting up the tray, so that a test sees only what its own actions
    // caused.
    fake->clear_records();
  }
  // Tasks may still refer to the app and to the fakes, so they are joined before any member is
  // destroyed.
  ~TrayApp() { finish(); }

  // Lets every task started so far end, serving the main thread meanwhile.
  void finish() {
    std::atomic<bool> joined{false};
    // The join happens on a helper thread because a task may be inside run_on_main. Joining on the
    // main thread itself would leave that task waiting for a thread that is waiting for it.
    std::thread joiner([&] {
      app->tasks().join_all();
      joined = true;
    });
    shell->wait_serving_main([&] { return joined.load(); });
    joiner.join();
  }

  state::BridgeState& state() { return app->state(); }
  // Null once the icon has been removed. The pointer leads into the fake's own map, so fetch it
  // again after anything that may remove the tray.
  const FakeShell::TrayIcon* icon() const {
    auto it = fake->trays.find(TRAY_ID);
    return it == fake->trays.end() ? nullptr : &it->second;
  }
  // The shell calls whose operation is one of `names`, in order.
  std::vector<std::string> calls_of(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& call : fake->calls()) {
      for (const auto& name : names) {
        // Matches by prefix, so "set_tray_title" finds "set_tray_title vesk-main-tray". Names
        // should not be prefixes of one another, or a call would be listed twice.
        if (call.rfind(name, 0) == 0) out.push_back(call);
      }
    }
    return out;
  }
};

std::vector<std::string> warnings(const testing::CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    // Keeps only the warnings and cuts off the level, the 8 characters of "warning ".
    if (line.rfind("warning ", 0) == 0) out.push_back(line.substr(8));
  }
  return out;
}

// ---- the dispatch

TEST(TrayDispatch, EveryIdentifier) {
  struct Case {
    const char* id;
    std::vector<std::string> warnings;
  };
  // What follows "tray:mode:" must be a full key in exact case, so "split" fails where
  // "mode.global" works. Node 99 is missing from the tray's list; 12345 is put there below, gets
  // past that check and fails later for lack of node data. Identifiers that match no action, even
  // one with a trailing space, are dropped without a warning.
  const Case cases[] = {
      {"tray:mode:Mode.Global",
       {R"([tray] Failed to switch mode: AppError { code: "INVALID_CONNECTION_MODE", message: "Unsupported connection mode", details: {"modeKey":"Mode.Global"} })"}},
      {"tray:mode:split",
       {R"([tray] Failed to switch mode: AppError { code: "INVALID_CONNECTION_MODE", message: "Unsupported connection mode", details: {"modeKey":"split"} })"}},
      {"tray:mode:",
       {R"([tray] Failed to switch mode: AppError { code: "INVALID_CONNECTION_MODE", message: "Unsupported connection mode", details: {"modeKey":""} })"}},
      {"tray:node:99",
       {R"([tray] Failed to switch node: AppError { code: "TRAY_NODE_NOT_FOUND", message: "The selected tray node is not available", details: {"nodeId":"99"} })"}},
      // As long as "tray:toggle-vpn": still a node choice; no account is cached.
      {"tray:node:12345",
       {R"([tray] Failed to switch node: AppError { code: "NODE_DATA_NOT_READY", message: "Node data is not available yet", details: none })"}},
      {"tray:toggle-vpn",
       {R"([tray] Failed to toggle VPN: AppError { code: "KEY_MISSING", message: "No account key is stored", details: none })"}},
      {"tray:mode:mode.global", {}},
      {"tray:open-window", {}},
      {"tray:", {}},
      {"tray:toggle", {}},
      {"tray:open-window ", {}},
      {"edit:copy", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Created before the app and so destroyed after it, which keeps the capture open for the whole
    // life of the app.
    testing::CapturedLog log("vesk::tray");
    TrayApp a;
    (void)a.state().tray_nodes.set({{"12345", "Five digits", std::nullopt}});
    actions::handle_menu_event(*a.app, c.id);
    // Actions may do their work in tasks, so the log is complete only after these have been
    // joined.
    a.finish();
    EXPECT_EQ(warnings(log), c.warnings) << c.id;
    // A toggle that failed must release its flag too, or every later toggle would be ignored.
    EXPECT_FALSE(a.state().tray_toggle_busy.load()) << c.id;
    EXPECT_TRUE(a.fake->exit_requests().empty()) << c.id;
  }
}

TEST(TrayDispatch, EffectsOfTheActions) {
  {
    TrayApp a;
    // Starting minimized makes the action do three things: restore, show and focus. They are
    // checked without a finish, so they must be done when the call returns.
    a.fake->windows["main"].minimized = true;
    actions::handle_menu_event(*a.app, "tray:open-window");
    EXPECT_TRUE(a.fake->windows["main"].visible);
    EXPECT_TRUE(a.fake->windows["main"].focused);
    EXPECT_FALSE(a.fake->windows["main"].minimized);
  }
  {
    TrayApp a;
    actions::handle_menu_event(*a.app, "tray:mode:mode.global");
    a.finish();
    auto saved = settings::load(a.app->env());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->proxy_mode, settings::ProxyMode::Global);
    EXPECT_EQ(*a.state().tray_mode.get(), "mode.global");
    EXPECT_EQ(a.icon()->spec.menu.items.at(2).text, "Global");  // the selection refreshed the tray
  }
  {
    // A start that fails leaves "error" and an enabled toggle item again.
    TrayApp a;
    // No account key is stored, so the start fails early.
    actions::handle_menu_event(*a.app, "tray:toggle-vpn");
    a.finish();
    EXPECT_EQ(a.state().vpn_status.get()->state, state::VpnState::Error);
    EXPECT_EQ(a.icon()->spec.menu.items.at(0).text, "Enable");
    EXPECT_TRUE(a.icon()->spec.menu.items.at(0).enabled);
    // The toggle refreshed the tray before its work (item disabled) and after it.
    auto menus = a.calls_of({"set_tray_menu"});
    // A lower bound, so that further refreshes along the way do not break the test.
    EXPECT_GE(menus.size(), 2u);
  }
}

TEST(TrayDispatch, ASecondToggleWhileOneIsInFlightDoesNothing) {
  TrayApp a;
  // Set by hand to stand for a toggle in flight. The second one must leave no trace at all, not
  // even a tray refresh.
  a.state().tray_toggle_busy = true;
  actions::handle_menu_event(*a.app, "tray:toggle-vpn");
  a.finish();
  EXPECT_TRUE(a.fake->calls().empty());
  EXPECT_EQ(a.state().vpn_status.get()->state, state::VpnState::Disconnected);
}

TEST(TrayDispatch, OnceQuittingOnlyQuitActs) {
  testing::CapturedLog log("vesk::tray");
  TrayApp a;
  a.state().quitting = true;
  // "tray:mode:x" would normally log a warning, so the empty log shows that quitting is checked
  // before the mode is.
  for (const char* id : {"tray:toggle-vpn", "tray:open-window", "tray:mode:mode.split", "tray:node:1", "tray:mode:x"}) {
    actions::handle_menu_event(*a.app, id);
  }
  a.finish();
  EXPECT_TRUE(a.fake->calls().empty());
  EXPECT_TRUE(warnings(log).empty());
  EXPECT_FALSE(a.fake->windows["main"].visible);

  // Quit after the clean-up: no second stop, but the exit is asked for again.
  actions::handle_menu_event(*a.app, "tray:quit");
  // The complete record: one request to exit and no other shell call.
  EXPECT_EQ(a.fake->calls(), (std::vector<std::string>{"request_exit 0"}));
  EXPECT_NE(a.icon(), nullptr);  // the clean-up did not run again
}

TEST(TrayDispatch, NoConnectBeginsOnceQuitting) {
  TrayApp a;
  a.state().quitting = true;
  auto& client = *a.state().http_client;
  auto started = commands::vpn::vpn_start(*a.app, client);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), app_error("APP_QUITTING", "The application is quitting"));
  auto restarted = commands::vpn::start_runtime_locked(*a.app, client);  // the watchdog's path
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().code, "APP_QUITTING");
  // No event at all: the refusal comes before the status is announced as connecting.
  EXPECT_TRUE(a.fake->events().empty());
  EXPECT_EQ(a.state().vpn_status.get()->state, state::VpnState::Disconnected);
  EXPECT_FALSE(a.state().auto_reconnect.load());
}

// ---- the exit

TEST(TrayExit, StopsThenEndsTheTitleThenRemovesTheIconThenExits) {
  // Both ways out are tried, the menu's quit and the run loop's exit request. Each is sent twice,
  // to show that the clean-up runs only once.
  for (bool from_run_loop : {false, true}) {
    TrayApp a;
    a.state().traffic_title_polling = true;
    // Read before quitting, because the check below counts the steps from here.
    const auto generation = a.state().traffic_title_generation.load();
    if (from_run_loop) {
      handle_run_event(*a.app, shell::RunEvent::ExitRequested);
      handle_run_event(*a.app, shell::RunEvent::ExitRequested);
    } else {
      actions::handle_menu_event(*a.app, "tray:quit");
      actions::handle_menu_event(*a.app, "tray:quit");
    }
    const std::vector<std::string> order =
        a.calls_of({"emit vpn:onStatus", "set_tray_title", "set_tray_visible", "remove_tray", "request_exit"});
    // The stop's own final status read empties the title too; the exit's
    // own step follows it.
    std::vector<std::string> expected{"emit vpn:onStatus", "set_tray_title vesk-main-tray",
                                      "set_tray_title vesk-main-tray", "set_tray_visible vesk-main-tray",
                                      "remove_tray vesk-main-tray"};
    // The menu action asks the shell to exit each time it is chosen, so two clicks give two
    // requests. A run loop that is already exiting is not asked again.
    if (!from_run_loop) expected.insert(expected.end(), {"request_exit 0", "request_exit 0"});
    EXPECT_EQ(order, expected) << from_run_loop;
    EXPECT_EQ(a.icon(), nullptr);
    EXPECT_TRUE(a.state().quitting.load());
    EXPECT_FALSE(a.state().traffic_title_polling.load());
    // The same two steps as the two title calls above; a clean-up that ran twice would push the
    // count further.
    EXPECT_EQ(a.state().traffic_title_generation.load(), generation + 2);
    EXPECT_EQ(a.fake->events_named("vpn:onStatus").size(), 1u);  // one stop only
  }
}

TEST(TrayExit, AFailedStopIsLoggedAndTheExitGoesOn) {
  testing::CapturedLog log("vesk::tray");
  TrayApp a([](Environment& env) {
    // Without a data directory the stop cannot succeed, while creating the app and its tray still
    // does.
    env.data_dir = []() -> Expected<std::filesystem::path, std::string> { return std::string("no home"); };
  });
  actions::handle_menu_event(*a.app, "tray:quit");
  auto lines = warnings(log);
  ASSERT_EQ(lines.size(), 1u);
  // Only the beginning is compared, which leaves the particular error code open.
  EXPECT_EQ(lines[0].rfind("[tray] Failed to stop VPN before exit: AppError { code: ", 0), 0u) << lines[0];
  EXPECT_EQ(a.icon(), nullptr);
  EXPECT_EQ(a.fake->exit_requests(), std::vector<int>{0});
}

// A connect holds vpn_lock at an administrator prompt nobody answers; it
// needs the main thread once the prompt is gone. The exit's stop queues
// behind it; the exit keeps serving the main thread, and after its patience
// it ends the prompt, so the connect gives up, the stop runs and the exit
// completes.
TEST(TrayExit, ServesTheMainThreadAndEndsAPromptThatNeverAnswers) {
  testing::CapturedLog log("vesk::tray");
  TrayApp a;
  std::atomic<bool> served{false};
  // Starts at a value that no outcome produces: 7 means the prompt never returned and 9 that the
  // runner reported an error. The expected result is no value, a program ended without an exit
  // code.
  std::optional<int> prompt_exit = 7;
  a.app->tasks().spawn("connect", [&] {
    // Held until the task ends, so across both the prompt and the work on the main thread.
    auto guard = a.state().vpn_lock.lock();
    auto answered = a.app->env().process_runner->run("/usr/bin/pkexec", {"/bin/bash", "-c", "start"});
    prompt_exit = answered ? answered->exit_code : std::optional<int>(9);
    a.app->shell().run_on_main([&] { served = true; });
  });
  // The exit must not begin before the connect holds the lock and sits at its prompt; otherwise
  // the stop could take the lock first and nothing would be held up.
  ASSERT_TRUE(eventually([&] { return a.prompt->started.load() == 1; }));

  // Needs a thread of its own because the quit below does not return until the exit is finished.
  // The manual clock lets the patience run out without a real wait.
  std::thread patience([&] {
    // Once the exit's stop waits for vpn_lock, its patience runs out.
    if (eventually([&] { return a.state().vpn_lock.waiting() == 1; })) a.clock->advance(actions::EXIT_STOP_PATIENCE);
  });
  actions::handle_menu_event(*a.app, "tray:quit");
  patience.join();

  // Ended once, and only then could the connect go on to the main thread, which the exit was still
  // serving.
  EXPECT_EQ(a.prompt->ended.load(), 1);
  EXPECT_EQ(prompt_exit, std::nullopt);
  EXPECT_TRUE(served.load());
  EXPECT_EQ(warnings(log),
            (std::vector<std::string>{
                "[tray] Stopping the proxy core is still waiting at exit; ending the programs in flight"}));
  EXPECT_EQ(a.calls_of({"emit vpn:onStatus", "remove_tray", "request_exit"}),
            (std::vector<std::string>{"emit vpn:onStatus", "remove_tray vesk-main-tray", "request_exit 0"}));
  EXPECT_EQ(a.state().vpn_status.get()->state, state::VpnState::Disconnected);
}

// ---- what the exit ends

TEST(ExitCancellation, TheSystemRunnerEndsAChildInFlightAndNotLaterOnes) {
  auto runner = platform::system_process_runner();
  // Optional, so that the sleeper thread can fill it in; it is read only after the join.
  std::optional<Expected<util::ProcessOutput, std::string>> slept;
  std::atomic<bool> returned{false};
  std::thread sleeper([&] {
    // Far longer than the 20 seconds that eventually allows, so a return within that limit means
    // the child was ended.
    slept = runner->run("/bin/sleep", {"600"});
    returned = true;
  });
  // The child may not be running yet when asked; ask until the run returns.
  ASSERT_TRUE(eventually([&] {
    runner->end_running();
    return returned.load();
  }));
  sleeper.join();
  ASSERT_TRUE(*slept);
  EXPECT_EQ((*slept)->exit_code, std::nullopt);
  // Ending the running child leaves no lasting mark on the runner: a later program runs through
  // and reports its own exit code, 3.
  auto later = runner->run("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->exit_code, 3);
}

TEST(ExitCancellation, ACancelledExchangeEndsWhileNothingArrives) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> cancel{false};
  httplib::Server server;
  server.Get("/core", [&](const httplib::Request&, httplib::Response& res) {
    // Set from inside the handler, so the cancellation comes only when the request is through and
    // the client is waiting for an answer.
    cancel = true;  // the request has arrived; from now on nothing more comes
    std::unique_lock lock(m);
    // Keeps the response back until the client has given up, so the exchange cannot end by
    // succeeding.
    cv.wait(lock, [&] { return release; });
    res.set_content("late", "application/octet-stream");
  });
  // Binding before the thread starts makes the port known in time for the address below.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/core";
  request.allowed_schemes = "http";
  request.proxy = http::ProxyPolicy::Never;
  // Much longer than the test should take, so that the cancellation ends the exchange and not the
  // timeout.
  request.timeout = 600s;
  request.cancelled = [&] { return cancel.load(); };
  auto sent = (*client)->send(request);
  {
    std::lock_guard lock(m);
    // The handler must be let go before the server is stopped and its thread joined, or the join
    // would wait for a handler that never returns.
    release = true;
    cv.notify_all();
  }
  server.stop();
  serving.join();
  ASSERT_FALSE(sent);
  // The kind and the message tell a cancelled exchange from one that timed out or lost its
  // connection.
  EXPECT_EQ(sent.error().kind, http::ErrorKind::Aborted);
  EXPECT_EQ(sent.error().message, "the exchange was cancelled");
}

}  // namespace
}  // namespace vesk::tray
