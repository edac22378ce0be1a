// Runs vesk_gtk_smoke (the GTK shell with a small page) as a child process
// and reads what it reports. Runs inside its own X server, session bus and
// network namespace: CTest starts it under `own_network.sh xvfb-run -a
// dbus-run-session --`.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Only a bound on a hung child; nothing here measures speed.
constexpr auto kPatience = std::chrono::seconds(90);

// A directory of one test's own for what its children store: the
// application's stores and autostart entry, and WebKit's data and caches (so
// that no page cached by an earlier run stands in for this one). The XDG
// variables point into it while it exists; it goes however the test ends,
// after the children started after it have been ended.
class OwnDirs {
 public:
  explicit OwnDirs(const std::string& prefix) : path_(prefix + "-XXXXXX") {
    if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp");
    for (const auto& [name, sub] : kDirs) {
      const char* old = std::getenv(name);
      previous_.emplace_back(old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, (path_ + sub).c_str(), 1);
    }
  }
  OwnDirs(const OwnDirs&) = delete;
  OwnDirs& operator=(const OwnDirs&) = delete;
  ~OwnDirs() {
    for (std::size_t i = 0; i < previous_.size(); ++i) {
      if (previous_[i]) {
        setenv(kDirs[i].first, previous_[i]->c_str(), 1);
      } else {
        unsetenv(kDirs[i].first);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::pair<const char*, const char*> kDirs[] = {
      {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_CACHE_HOME", "/cache"}};
  std::string path_;
  std::vector<std::optional<std::string>> previous_;
};

class Smoke {
 public:
  // Standard error goes to `stderr_path` when one is given.
  explicit Smoke(const std::string& application_id, const std::string& stderr_path = "")
      : Smoke(VESK_GTK_SMOKE, {application_id}, stderr_path) {}

  // Any program of these tests, with its arguments.
  Smoke(std::string program, std::vector<std::string> arguments, const std::string& stderr_path = "") {
    int fds[2];
    int input[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv = {program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(input[0]);
    out_ = fds[0];
    in_ = input[1];
  }

  ~Smoke() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }

  // Reads lines until one starts with `prefix`; none when the output ends or
  // patience runs out first.
  std::optional<std::string> wait_for(const std::string& prefix) {
    const auto deadline = Clock::now() + kPatience;
    for (std::size_t seen = 0;;) {
      for (; seen < lines_.size(); ++seen) {
        if (lines_[seen].rfind(prefix, 0) == 0) return lines_[seen];
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }

  // The exit status once the child exits (its output read to the end).
  std::optional<int> wait_exit() {
    const auto deadline = Clock::now() + kPatience;
    while (read_more(deadline)) {
    }
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  void signal(int number) const { kill(pid_, number); }
  // A line on the child's standard input; a child that has gone costs no SIGPIPE.
  void write_line(const std::string& line) const {
    const std::string text = line + "\n";
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    if (write(in_, text.data(), text.size()) < 0 && errno == EPIPE) {
      const timespec none{};
      sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  pid_t pid() const { return pid_; }
  const std::vector<std::string>& lines() const { return lines_; }

  std::size_t count(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                  [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }

 private:
  bool read_more(Clock::time_point deadline) {
    if (eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  bool eof_ = false;
  std::string partial_;
  std::vector<std::string> lines_;
};

// "ipc CHANNEL visible=N origin=B payload=JSON"
struct Ipc {
  int visible = -1;
  bool from_app_origin = false;
  nlohmann::json payload;
};

Ipc parse_ipc(const std::string& line) {
  Ipc ipc;
  auto visible = line.find(" visible=");
  auto origin = line.find(" origin=");
  auto payload = line.find(" payload=");
  if (visible == std::string::npos || origin == std::string::npos || payload == std::string::npos) return ipc;
  ipc.visible = std::stoi(line.substr(visible + 9, origin - visible - 9));
  ipc.from_app_origin = line.substr(origin + 8, payload - origin - 8) == "1";
  ipc.payload = nlohmann::json::parse(line.substr(payload + 9), nullptr, false);
  return ipc;
}

// The child of `parent` that runs a web page, other than `other`; -1 when
// there is none.
pid_t web_process_of(pid_t parent, pid_t other = -1) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(name);
    if (ppid == parent && pid != other && line.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0) {
      return pid;
    }
  }
  return -1;
}

// Waits until `find` gives a process.
pid_t wait_for_process(const std::function<pid_t()>& find) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (pid_t pid = find(); pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `done` holds.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whether signal `number` sent to process `pid` still waits for a thread of
// it to take it (a caught signal is taken when its handler runs). A process
// that has ended waits for nothing.
bool signal_pending(pid_t pid, int number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ULL << (number - 1);
  bool pending = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) {
      const auto state = line.find_first_not_of(" \t", 6);
      if (state != std::string::npos && (line[state] == 'Z' || line[state] == 'X')) return false;
    }
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    }
  }
  return pending;
}

// Whether `path` comes to hold `text`.
bool eventually_holds(const std::string& path, const std::string& text) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (read_all(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// An HTTP listener on 127.0.0.1:80 that answers every request and counts
// the connections it accepted.
class PortEighty {
 public:
  PortEighty() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~PortEighty() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  const std::string& error() const { return error_; }
  int accepted() const { return accepted_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++accepted_;
      char buffer[4096];
      (void)recv(client, buffer, sizeof buffer, 0);
      const std::string reply =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  int fd_ = -1;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(GtkShell, PageBridgeSingleInstanceAndSignalExit) {
  const OwnDirs dirs("/tmp/vesk-gtk-test");
  const std::string id = "org.vesk.GtkShellTest" + std::to_string(getpid());
  PortEighty local_service;
  ASSERT_EQ(local_service.error(), "")
      << "a listener on 127.0.0.1:80 is needed (CTest runs this test in a network namespace of its own)";
  const std::string log = dirs.path() + "/first.log";
  // The default handler of https URLs, for this user: it records its
  // argument and its environment.
  const std::string opened = dirs.path() + "/opened.env";
  {
    std::filesystem::create_directories(dirs.path() + "/data/applications");
    std::filesystem::create_directories(dirs.path() + "/config");
    const std::string handler = dirs.path() + "/browser.sh";
    std::ofstream(handler) << "#!/bin/sh\n{ echo \"URL=$1\"; env; } > " << opened << ".part && mv " << opened
                           << ".part " << opened << "\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::ofstream(dirs.path() + "/data/applications/vesk-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << handler
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(dirs.path() + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vesk-test-browser.desktop\n";
  }
  // A locale and input method that cannot be XIM, so that the application
  // sets WebKit's switch for itself.
  unsetenv("GTK_IM_MODULE");
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "C.UTF-8", 1);
  Smoke first(id, log);

  // The page runs hidden, asks through the bridge, and only its show request
  // makes the window visible.
  auto shown = first.wait_for("ipc shown ");
  ASSERT_TRUE(shown) << joined(first.lines());
  ASSERT_EQ(first.count("ipc failure"), 0u) << joined(first.lines());
  EXPECT_EQ(first.lines().front(), "setup");
  EXPECT_EQ(first.lines().at(1), "tray 1");
  EXPECT_EQ(first.lines().at(2), "ready");

  auto hello = parse_ipc(first.wait_for("ipc hello ").value_or(""));
  EXPECT_EQ(hello.visible, 0);
  EXPECT_TRUE(hello.from_app_origin);

  auto envelope = parse_ipc(first.wait_for("ipc envelope ").value_or(""));
  EXPECT_EQ(envelope.payload, nlohmann::json::parse(R"({"ok":true,"data":42,"error":null})"));
  EXPECT_EQ(envelope.visible, 0);

  // A message nested a million deep is refused by the reader, and the shell goes on.
  EXPECT_TRUE(first.wait_for("ipc deep-survived ")) << joined(first.lines());
  // Bridge calls nested deeper than the reader reads are answered all the same.
  auto deep = parse_ipc(first.wait_for("ipc deep-answered ").value_or(""));
  EXPECT_EQ(deep.payload["reply"]["error"]["code"], "INVALID_IPC_PAYLOAD") << joined(first.lines());
  EXPECT_EQ(deep.payload["reply"]["error"]["details"]["channel"], "deep-call");
  EXPECT_EQ(deep.payload["refusal"].get<std::string>().rfind(
                "invalid args for command plugin:event|listen: recursion limit exceeded at line 1 column ", 0),
            0u)
      << deep.payload.dump();
  // A frame of another origin that posts to the handler itself, with no token
  // or a guessed one, reaches nothing, and the top frame's bridge is out of
  // its reach. Its messages went before the one that reported them, so any
  // that got through would have been printed first.
  EXPECT_EQ(parse_ipc(first.wait_for("ipc frame-posted ").value_or("")).payload,
            nlohmann::json::parse(R"({"posted":4,"bridge":"SecurityError"})"));
  EXPECT_EQ(first.count("ipc from-frame "), 0u) << joined(first.lines());
  // Its requests for vesk:// URIs of other origins get nothing: only those
  // of the application's origin reached the page server, before the frame
  // reported.
  EXPECT_EQ(parse_ipc(first.wait_for("ipc other-origins ").value_or("")).payload,
            nlohmann::json::parse(R"({"own":"answered","upper-case":"answered","other-host":"refused",)"
                                  R"("longer-host":"refused","port":"refused","user-info":"refused",)"
                                  R"("encoded-host":"refused"})"));
  EXPECT_EQ(lines_starting(first.lines(), "served "),
            (std::vector<std::string>{"served /probe/own", "served /probe/upper-case"}));
  // The loopback names the policy of other shells allows are refused before a
  // request leaves: the local service on port 80 hears nothing.
  EXPECT_EQ(parse_ipc(first.wait_for("ipc localhost ").value_or("")).payload,
            nlohmann::json::parse(R"({"fetch":"refused","image":"refused"})"));
  EXPECT_EQ(local_service.accepted(), 0);

  // The policy sent with the HTML answer is in force.
  EXPECT_EQ(parse_ipc(first.wait_for("ipc eval-blocked ").value_or("")).payload, true);

  auto event = parse_ipc(first.wait_for("ipc event ").value_or(""));
  EXPECT_EQ(event.payload, nlohmann::json::parse(R"({"n":7,"text":"</script>\"'`${x}\u2028 ünï"})"));

  // The application's own dispatch answers through the same bridge, and its
  // events reach the page as the records they carry.
  auto real = parse_ipc(first.wait_for("ipc real-envelope ").value_or(""));
  EXPECT_EQ(real.payload["ok"], true) << joined(first.lines());
  EXPECT_TRUE(real.payload["error"].is_null());
  EXPECT_EQ(real.payload["data"]["proxyMode"], "split");
  EXPECT_EQ(real.payload["data"]["theme"], "system");
  auto real_event = parse_ipc(first.wait_for("ipc real-event ").value_or(""));
  EXPECT_EQ(real_event.payload.dump(),
            R"({"autoRefresh":"12h","closeToTray":true,"locale":null,"proxyMode":"split","selectedNodeId":null,)"
            R"("startOnBoot":false,"theme":"system"})");

  // The URL reached the default handler, without the switch the application
  // set for itself alone.
  ASSERT_TRUE(first.wait_for("ipc opened ")) << joined(first.lines());
  ASSERT_TRUE(eventually_holds(log, "WebKit hands the page's frames to the window as shared-memory images"))
      << read_all(log);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(opened); })) << "the handler never ran";
  const std::string handed = read_all(opened);
  EXPECT_NE(handed.find("URL=https://example.invalid/opened\n"), std::string::npos) << handed;
  EXPECT_NE(handed.find("\nXDG_DATA_HOME="), std::string::npos) << handed;
  EXPECT_EQ(handed.find("WEBKIT_DISABLE_DMABUF_RENDERER"), std::string::npos) << handed;

  EXPECT_EQ(parse_ipc(first.wait_for("ipc refused ").value_or("")).payload, "command plugin:made|up not allowed");
  EXPECT_EQ(parse_ipc(first.wait_for("ipc window-open ").value_or("")).payload, true);
  // The page asked to leave for the local service on port 80; once the shell
  // had refused, the same document is still there, and the service heard
  // nothing.
  EXPECT_EQ(parse_ipc(first.wait_for("ipc navigation ").value_or("")).payload, "vesk://app/");
  EXPECT_EQ(local_service.accepted(), 0);
  EXPECT_EQ(parse_ipc(*shown).visible, 1);

  // The tray menu built from the abstract menu reports its item's id.
  EXPECT_TRUE(first.wait_for("activated old=0 new=1")) << joined(first.lines());
  EXPECT_TRUE(first.wait_for("menu tray:open")) << joined(first.lines());
  EXPECT_EQ(first.count("menu "), 1u) << joined(first.lines());

  // The window was moved; the application's fit that follows runs its window
  // queries on the main thread and brings the window to the size rule.
  EXPECT_TRUE(first.wait_for("moved")) << joined(first.lines());
  EXPECT_TRUE(first.wait_for("fitted 400x770")) << joined(first.lines());

  // The page's web process is killed: the shell logs it and loads the page
  // again; killed again soon after, the window shows its error state.
  const pid_t web = wait_for_process([&] { return web_process_of(first.pid()); });
  ASSERT_GT(web, 0);
  kill(web, SIGKILL);
  EXPECT_TRUE(first.wait_for("ipc reloaded ")) << joined(first.lines());
  EXPECT_TRUE(eventually_holds(log, "[window] The web process of window main crashed; loading the page again"))
      << read_all(log);
  const pid_t again = wait_for_process([&] { return web_process_of(first.pid(), web); });
  ASSERT_GT(again, 0);
  kill(again, SIGKILL);
  EXPECT_TRUE(first.wait_for("title Vesk")) << joined(first.lines());
  EXPECT_TRUE(eventually_holds(log, "[window] The web process of window main crashed again; showing the error state"))
      << read_all(log);
  // The page draws its own title bar and the window has no frame; the error
  // document draws none, so the window takes the system's frame for it.
  EXPECT_TRUE(first.wait_for("decorations 1")) << joined(first.lines());
  EXPECT_EQ(lines_starting(first.lines(), "decorations "), (std::vector<std::string>{"decorations 0", "decorations 1"}))
      << joined(first.lines());

  // A second launch hands over to the first and leaves with status 0.
  {
    Smoke second(id);
    auto status = second.wait_exit();
    ASSERT_TRUE(status) << "the second launch did not exit";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(second.count("ready"), 0u) << joined(second.lines());
    EXPECT_EQ(second.count("setup"), 0u);
  }
  ASSERT_TRUE(first.wait_for("second-instance visible=1")) << joined(first.lines());

  // SIGTERM: one exit request, whose clean-up waits for work that needs the
  // main thread; a second SIGTERM meanwhile does not end the process early.
  // The clean-up goes on only once the process has taken the second signal.
  first.signal(SIGTERM);
  ASSERT_TRUE(first.wait_for("exit-requested")) << joined(first.lines());
  first.signal(SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !signal_pending(first.pid(), SIGTERM); })) << "the second SIGTERM stays pending";
  first.write_line("go on");
  auto status = first.wait_exit();
  ASSERT_TRUE(status) << joined(first.lines());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(first.count("exit-requested"), 1u) << joined(first.lines());
  auto lines = first.lines();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("main-work-during-exit"), at("exit-clean-up-done")) << joined(lines);
  EXPECT_LT(at("exit-clean-up-done"), at("exited 0")) << joined(lines);
  EXPECT_EQ(lines.back(), "exited 0");
  // Work for the main thread after the run loop ended returned without running.
  EXPECT_LT(at("late-work-returned"), at("exited 0")) << joined(lines);
  EXPECT_EQ(first.count("ran-after-end"), 0u);
  // The error state is not left for another load of the page.
  EXPECT_EQ(first.count("ipc reloaded "), 1u) << joined(lines);
}

// The embedded page in the real window: its fit factor and a size derived
// from it. The page's browser test (browser/fit.spec.ts) expects the same
// values from Chromium in a viewport of the same size: 400 by 665, halfway
// between the smallest window height (560) and the full one (770).
TEST(GtkShell, EmbeddedPageFitsTheWindowAsInChromium) {
  const OwnDirs dirs("/tmp/vesk-gtk-probe");
  Smoke probe(VESK_GTK_PAGE_PROBE, {"org.vesk.GtkPageProbe" + std::to_string(getpid()), "665"});
  auto line = probe.wait_for("probe ");
  ASSERT_TRUE(line) << joined(probe.lines());
  auto report = nlohmann::json::parse(line->substr(6), nullptr, false);
  ASSERT_TRUE(report.is_object()) << *line;
  report.erase("textWidths");
  EXPECT_EQ(report, nlohmann::json::parse(R"({"fit":"0.5","dialWidth":"114px","innerWidth":400,"innerHeight":665})"))
      << *line;
  auto status = probe.wait_exit();
  ASSERT_TRUE(status) << joined(probe.lines());
  EXPECT_EQ(*status, 0) << joined(probe.lines());
}

// The embedded page draws its text, bold included, in GTK's font setting: the
// desktop's own font. In a Chinese session its Latin text stays in that font
// instead of the CJK font that fontconfig prefers for the session's language.
TEST(GtkShell, EmbeddedPageDrawsTextInGtksFont) {
  struct Case {
    const char* locale;
    const char* gtk_font;
    const char* drawn_in;  // the probe's name for the font that should draw it
  };
  const Case cases[] = {
      {"en_US.UTF-8", "DejaVu Sans Mono 10", "mono"},
      {"zh_CN.UTF-8", "DejaVu Sans 10", "sans"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ", " + c.gtk_font);
    char dir[] = "/tmp/vesk-gtk-font-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::filesystem::create_directories(std::string(dir) + "/config/gtk-3.0");
    std::ofstream(std::string(dir) + "/config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-font-name=" << c.gtk_font << "\n";
    setenv("XDG_DATA_HOME", (std::string(dir) + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(dir) + "/config").c_str(), 1);
    // The child takes the environment as it is when it starts.
    const char* locale = getenv("LC_ALL");
    const std::optional<std::string> previous = locale ? std::optional<std::string>(locale) : std::nullopt;
    setenv("LC_ALL", c.locale, 1);
    Smoke probe(VESK_GTK_PAGE_PROBE,
                {"org.vesk.GtkFontProbe" + std::to_string(getpid()) + "_" + std::to_string(run++), "770"});
    if (previous) {
      setenv("LC_ALL", previous->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    auto line = probe.wait_for("probe ");
    ASSERT_TRUE(line) << joined(probe.lines());
    const auto widths = nlohmann::json::parse(line->substr(6), nullptr, false).value("textWidths", nlohmann::json());
    ASSERT_TRUE(widths.is_object()) << *line;
    // The named fonts draw the sample at different widths, so a width names one font.
    EXPECT_NE(widths["sans"], widths["mono"]) << *line;
    EXPECT_NE(widths[c.drawn_in], widths["cjk"]) << *line;
    EXPECT_EQ(widths["page"], widths[c.drawn_in]) << *line;
    auto status = probe.wait_exit();
    ASSERT_TRUE(status) << joined(probe.lines());
    EXPECT_EQ(*status, 0) << joined(probe.lines());
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
