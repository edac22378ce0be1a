// The fake proxy core (vesk_fake_proxy_core) as a child process of a test:
// started with -d DIR -f FILE like the real core, steered through its knobs
// file, read back through its control API, and always reaped — the
// destructor stops a child that is still running. The child's process
// state may be asked for and ended from several threads at once (a test
// ending the core while the application's watchdog stops it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::testing {

struct FakeCoreGroup {
  std::string name;
  std::string type;  // "select" or "url-test"
  std::vector<std::string> members;
};

class FakeProxyCore {
 public:
  // Where the build put vesk_fake_proxy_core.
  static std::string executable();

  // A configuration YAML with every string double-quoted, as the application
  // writes it. `controller` goes in verbatim, so it may be a broken one.
  static std::string config_yaml(const std::string& controller, const std::string& secret,
                                 const std::vector<std::string>& proxies, const std::vector<FakeCoreGroup>& groups);
  // Proxies "A" and "B"; groups "AUTO" url-test [A, B], "PROXY" select
  // [A, B, AUTO] and "FINAL" select [DIRECT, PROXY].
  static std::string minimal_config(int port, const std::string& secret);

  // "a%2Fb" for "a/b": everything but unreserved characters percent-encoded.
  static std::string encode_segment(const std::string& text);

  FakeProxyCore() = default;
  // Starts at once; see start().
  FakeProxyCore(const std::filesystem::path& dir, const std::filesystem::path& config_file,
                const std::optional<nlohmann::json>& knobs = std::nullopt);
  ~FakeProxyCore();
  FakeProxyCore(const FakeProxyCore&) = delete;
  FakeProxyCore& operator=(const FakeProxyCore&) = delete;

  // Writes `knobs` (when given) before spawning, so start knobs apply, then
  // spawns the fake with its stderr appended to DIR/fake-core.stderr. Port
  // and secret come from the configuration file; a configuration the fake
  // will refuse still starts it (it exits 2). Throws when a child is still
  // running or the spawn fails.
  void start(const std::filesystem::path& dir, const std::filesystem::path& config_file,
             const std::optional<nlohmann::json>& knobs = std::nullopt);

  pid_t pid() const;
  int port() const { return port_; }
  const std::string& secret() const { return secret_; }
  // $VESK_FAKE_CORE_KNOBS when set, else DIR/fake-core-knobs.json.
  const std::filesystem::path& knobs_path() const { return knobs_path_; }
  // Everything the child wrote on stderr so far.
  std::string stderr_text() const;

  // Polls GET /version until this fake itself answers 200 (true), or until
  // `limit` passes or the child exits (false).
  bool wait_ready(std::chrono::milliseconds limit);
  // Replaces the knobs file in one rename; a running fake sees the new
  // request knobs from its next request on.
  void set_knobs(const nlohmann::json& knobs);
  // The current member of `group`, read back through GET /proxies/<group>;
  // empty when the fake does not answer 200 with a string "now".
  std::optional<std::string> current(const std::string& group) const;

  // Whether the child has not exited yet (reaps it when it has).
  bool running();
  // The child's wait status (see WIFEXITED) once it exits within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // SIGTERM, then the wait status; SIGKILL when it is still alive after a
  // few seconds. The status of an already-reaped child is returned as is.
  int terminate();
  // SIGKILL, then the wait status.
  int kill_hard();

 private:
  // Stores the wait status when the child has exited; never blocks.
  // Called with mutex_ held.
  bool reap_locked();
  bool reap();

  // Guards pid_ and status_, so the child is signalled and waited for by
  // one thread at a time and never after another thread has reaped it.
  mutable std::mutex mutex_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int port_ = 0;
  std::string secret_;
  std::filesystem::path dir_;
  std::filesystem::path knobs_path_;
};

}  // namespace vesk::testing
