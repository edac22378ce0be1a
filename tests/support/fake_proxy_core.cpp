/*
 * Spawns the fake core executable as a child process, talks to it over HTTP on loopback and makes
 * sure it is waited for. start() reads port and secret from the configuration file and then
 * spawns; wait_ready() and current() use those two values for their requests. Signals and waits go
 * through pid_ and status_ under mutex_: reap_locked() turns an exited child into a stored status,
 * and the other methods test that before they signal. The mutex is not recursive, so code that
 * holds it calls reap_locked(), while wait_exit() and kill_hard() take it themselves and must be
 * called without it.
 */
#include "fake_proxy_core.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <yaml-cpp/yaml.h>

#include "temp_dir.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"

// Passed on to the child unchanged, so a VESK_FAKE_CORE_KNOBS set in the test process leads both
// sides to the same knobs file.
extern char** environ;

namespace vesk::testing {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kTermGrace = std::chrono::seconds(5);
// Shorter than the grace in terminate(): the destructor discards the status, so it goes over to
// SIGKILL sooner.
constexpr auto kDestructorGrace = std::chrono::seconds(2);

// A YAML double-quoted scalar.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because where char is signed the bytes of a UTF-8 name are negative and would pass
    // the control character test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      // Four characters and the terminator fit: a tab becomes \x09.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Paths are sent as given: they are encoded already.
httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);
  client.set_connection_timeout(std::chrono::milliseconds(500));
  client.set_read_timeout(std::chrono::seconds(5));
  return client;
}

}  // namespace

std::string FakeProxyCore::executable() { return VESK_FAKE_PROXY_CORE_PATH; }

std::string FakeProxyCore::config_yaml(const std::string& controller, const std::string& secret,
                                       const std::vector<std::string>& proxies,
                                       const std::vector<FakeCoreGroup>& groups) {
  std::string out = "\"mode\": \"rule\"\n";
  out += "\"external-controller\": " + quoted(controller) + "\n";
  out += "\"secret\": " + quoted(secret) + "\n";
  // A key with nothing after it would be null in YAML, so an empty list is written out as [].
  out += proxies.empty() ? "\"proxies\": []\n" : "\"proxies\":\n";
  // Counts up so that each proxy has its own port: the first gets 1080, the second 1081.
  int port = 1080;
  for (const auto& name : proxies) {
    out += "  - \"name\": " + quoted(name) + "\n";
    out += "    \"type\": \"socks5\"\n";
    out += "    \"server\": \"127.0.0.1\"\n";
    out += "    \"port\": " + std::to_string(port++) + "\n";
  }
  out += groups.empty() ? "\"proxy-groups\": []\n" : "\"proxy-groups\":\n";
  for (const auto& group : groups) {
    out += "  - \"name\": " + quoted(group.name) + "\n";
    out += "    \"type\": " + quoted(group.type) + "\n";
    out += group.members.empty() ? "    \"proxies\": []\n" : "    \"proxies\":\n";
    for (const auto& member : group.members) out += "      - " + quoted(member) + "\n";
  }
  return out;
}

std::string FakeProxyCore::minimal_config(int port, const std::string& secret) {
  return config_yaml("127.0.0.1:" + std::to_string(port), secret, {"A", "B"},
                     {{"AUTO", "url-test", {"A", "B"}},
                      {"PROXY", "select", {"A", "B", "AUTO"}},
                      {"FINAL", "select", {"DIRECT", "PROXY"}}});
}

std::string FakeProxyCore::encode_segment(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum depends on the locale; the second test keeps bytes of multi-byte characters out, so
    // they are escaped.
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      util::append_percent_escape(out, byte);
    }
  }
  return out;
}

FakeProxyCore::FakeProxyCore(const std::filesystem::path& dir, const std::filesystem::path& config_file,
                             const std::optional<nlohmann::json>& knobs) {
  start(dir, config_file, knobs);
}

FakeProxyCore::~FakeProxyCore() {
  {
    std::lock_guard lock(mutex_);
    // Nothing to do for an object that never started a child or whose child has exited. Otherwise
    // the lock is dropped after the signal, since wait_exit() locks for itself.
    if (pid_ <= 0 || reap_locked()) return;
    ::kill(pid_, SIGTERM);
  }
  if (wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(kDestructorGrace))) return;
  kill_hard();
}

void FakeProxyCore::start(const std::filesystem::path& dir, const std::filesystem::path& config_file,
                          const std::optional<nlohmann::json>& knobs) {
  std::lock_guard lock(mutex_);
  // Reaping here lets the same object start again once its previous child has exited, even if
  // nobody asked for the status.
  if (pid_ > 0 && !reap_locked()) throw std::runtime_error("fake proxy core: already running");
  dir_ = dir;
  const char* knobs_env = std::getenv("VESK_FAKE_CORE_KNOBS");
  knobs_path_ =
      knobs_env != nullptr && *knobs_env != '\0' ? std::filesystem::path(knobs_env) : dir / "fake-core-knobs.json";
  // Needs knobs_path_ from just above, and can run under the lock because set_knobs() does not
  // take it.
  if (knobs) set_knobs(*knobs);

  // Lenient on purpose: tests also start the fake on configurations it refuses.
  port_ = 0;
  // Cleared with the port so that a restart on an unreadable configuration does not keep the
  // previous child's values.
  secret_.clear();
  try {
    const YAML::Node root = YAML::LoadFile(config_file.string());
    std::smatch match;
    const std::string controller = root["external-controller"] ? root["external-controller"].as<std::string>() : "";
    // At most five digits, so stoi cannot overflow. Any other controller text leaves port_ at 0,
    // which wait_ready() answers with false.
    if (std::regex_match(controller, match, std::regex("127\\.0\\.0\\.1:([0-9]{1,5})"))) {
      port_ = std::stoi(match[1].str());
    }
    if (root["secret"]) secret_ = root["secret"].as<std::string>();
  } catch (const YAML::Exception&) {
  }

  // Named strings, because argv holds pointers into them until the spawn has returned.
  const std::string exe = executable(), dir_arg = dir.string(), file_arg = config_file.string();
  const std::string log = (dir / "fake-core.stderr").string();
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()),      const_cast<char*>("-d"),
                             const_cast<char*>(dir_arg.c_str()),  const_cast<char*>("-f"),
                             const_cast<char*>(file_arg.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The child starts with the signal state a program launched normally has,
  // whatever the test process blocked or ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the default set take effect only when their flags are set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  const int rc = ::posix_spawn(&child, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno. Throwing before pid_ changes
  // leaves the previous child's pid and status in place.
  if (rc != 0) throw std::runtime_error("fake proxy core: cannot spawn " + exe + ": " + std::strerror(rc));
  pid_ = child;
  // A status left from an earlier child would make reap_locked() report the new one as exited.
  status_.reset();
}

pid_t FakeProxyCore::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

std::string FakeProxyCore::stderr_text() const { return read_text(dir_ / "fake-core.stderr"); }

bool FakeProxyCore::wait_ready(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (port_ == 0) return false;
  httplib::Client client = client_for(port_);
  const httplib::Headers headers = {{"Authorization", "Bearer " + secret_}};
  // Checked on every round, so a child that refuses its configuration ends the wait early. The
  // time limit is checked only between requests.
  while (!reap()) {
    // Another server on the port may answer too: only our child counts.
    if (auto res = client.Get("/version", headers);
        res && res->status == 200 && res->get_header_value("X-Fake-Core-Pid") == std::to_string(pid())) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

void FakeProxyCore::set_knobs(const nlohmann::json& knobs) {
  auto written = util::atomic_write(knobs_path_, knobs.dump());
  if (!written) throw std::runtime_error("fake proxy core: cannot write knobs: " + written.error());
}

std::optional<std::string> FakeProxyCore::current(const std::string& group) const {
  httplib::Client client = client_for(port_);
  auto res = client.Get("/proxies/" + encode_segment(group), {{"Authorization", "Bearer " + secret_}});
  if (!res || res->status != 200) return std::nullopt;
  // Parsing without exceptions yields a discarded value for bad JSON, which fails the object test
  // below.
  const auto reply = nlohmann::json::parse(res->body, nullptr, false);
  if (!reply.is_object() || !reply.contains("now") || !reply["now"].is_string()) return std::nullopt;
  return reply["now"].get<std::string>();
}

bool FakeProxyCore::reap() {
  std::lock_guard lock(mutex_);
  return reap_locked();
}

bool FakeProxyCore::reap_locked() {
  // A child that was never started counts as gone: running() is false and wait_exit() returns
  // empty at once.
  if (pid_ <= 0 || status_) return true;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return false;
  status_ = done == pid_ ? status : -1;  // -1: reaped elsewhere, status unknown
  return true;
}

bool FakeProxyCore::running() { return !reap(); }

std::optional<int> FakeProxyCore::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // Locked for one check at a time, so another thread can signal the child between polls. The
      // check comes before the deadline, so a limit of 0 still looks once.
      std::lock_guard lock(mutex_);
      if (reap_locked()) return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

int FakeProxyCore::terminate() {
  {
    std::lock_guard lock(mutex_);
    if (pid_ <= 0) throw std::runtime_error("fake proxy core: never started");
    if (reap_locked()) return *status_;
    ::kill(pid_, SIGTERM);
  }
  // A fake with the "ignoreTerm" knob outlasts this wait, and the status then shows death by
  // SIGKILL instead of exit code 0.
  if (auto status = wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(kTermGrace))) return *status;
  return kill_hard();
}

int FakeProxyCore::kill_hard() {
  // Held to the end: no other thread reaps the child between the signal
  // and this wait.
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) throw std::runtime_error("fake proxy core: never started");
  // Once reaped, the pid may belong to another process, so the stored status is returned without a
  // signal.
  if (reap_locked()) return *status_;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A signal handled by this thread can interrupt the blocking wait, which is then repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status;
}

}  // namespace vesk::testing
