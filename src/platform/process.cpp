#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/own_env.hpp"
#include "util/fd.hpp"
#include "util/fs.hpp"

extern char** environ;

namespace vesk::platform {

namespace {

using util::FileDescriptor;

// Both ends close on exec, so a child spawned concurrently by another thread
// never holds a write end open and keeps this read from ending.
bool make_pipe(FileDescriptor& read_end, FileDescriptor& write_end) {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#endif
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// How long an ended child's group gets between the request to end and the
// kill, and how long its reaping is waited for after the kill.
constexpr std::chrono::milliseconds kEndGrace{500};
constexpr std::chrono::milliseconds kReapWait{2000};

// Milliseconds left until `until` for poll(), -1 without a limit.
int poll_timeout(const std::optional<SteadyTime>& until) {
  if (!until) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
}

// Reads both outputs until each reaches its end, or until `until` passes
// (false). Polling both at once keeps a child that fills one pipe while the
// other is being read from blocking.
bool drain(FileDescriptor& out, FileDescriptor& err, util::ProcessOutput& output,
           const std::optional<SteadyTime>& until = std::nullopt) {
  char buffer[16384];
  while (out.open() || err.open()) {
    if (until && std::chrono::steady_clock::now() >= *until) return false;
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, poll_timeout(until));
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Closing both lets a child blocked on a full pipe end.
      out.reset();
      err.reset();
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      FileDescriptor& fd = i == 0 ? out : err;
      std::string& sink = i == 0 ? output.stdout_bytes : output.stderr_bytes;
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  return true;
}

// Waits until `until` for the child to end: true once it is reaped
// (`status` filled), false when it still runs.
bool reap_until(pid_t pid, int& status, SteadyTime until) {
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // nothing left to reap
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ends a child that ran past its deadline: its process group is asked to
// end, then killed; its outputs are no longer read, so a grandchild holding
// them open cannot keep the caller waiting. A child that cannot be reaped
// soon (one this process may not signal) is left to a thread that reaps it.
void end_child(pid_t pid, FileDescriptor& out, FileDescriptor& err, util::ProcessOutput& output) {
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  const auto grace = std::chrono::steady_clock::now() + kEndGrace;
  (void)drain(out, err, output, grace);
  int status = 0;
  const bool reaped = reap_until(pid, status, grace);
  // Whatever of the group ignored the request ends now.
  ::kill(-pid, SIGKILL);
  out.reset();
  err.reset();
  if (reaped) return;
  ::kill(pid, SIGKILL);
  if (!reap_until(pid, status, std::chrono::steady_clock::now() + kReapWait)) {
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

class SystemProcessRunner final : public ProcessRunner {
 public:
  using ProcessRunner::run;

  Expected<util::ProcessOutput, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                                 const RunOptions& options) override {
    FileDescriptor out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return util::os_error_text(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever this thread has set up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.deadline) {
      posix_spawnattr_setpgroup(&attr, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::optional<SteadyTime> until;
    if (options.deadline) until = std::chrono::steady_clock::now() + *options.deadline;

    pid_t pid = -1;
    // Without the variables the application set for itself alone.
    std::vector<char*> env = environment_without(environ, kept_from_children());
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return util::os_error_text(rc);

    {
      std::lock_guard lock(running_mutex_);
      running_.insert(pid);
    }
    out_write.reset();
    err_write.reset();
    util::ProcessOutput output;
    auto forget = [&] {
      std::lock_guard lock(running_mutex_);
      running_.erase(pid);
    };
    if (!drain(out_read, err_read, output, until)) {
      forget();
      end_child(pid, out_read, err_read, output);
      output.timed_out = true;
      return output;
    }

    int status = 0;
    if (until) {
      forget();
      if (!reap_until(pid, status, *until)) {
        end_child(pid, out_read, err_read, output);
        output.timed_out = true;
        return output;
      }
    } else {
      // Waited for without reaping first: while the pid is in `running_` it
      // still names this child, never a later process that reused it.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      forget();
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return util::os_error_text(errno);
      }
    }
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    return output;
  }

  void end_running() override {
    std::set<pid_t> targets;
    {
      std::lock_guard lock(running_mutex_);
      targets = running_;
      for (pid_t pid : targets) ::kill(pid, SIGTERM);
    }
    // A second of grace, then SIGKILL for whatever is still there.
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(running_mutex_);
        bool any = false;
        for (pid_t pid : targets) any = any || running_.contains(pid);
        if (!any) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(running_mutex_);
    for (pid_t pid : targets) {
      if (running_.contains(pid)) ::kill(pid, SIGKILL);
    }
  }

 private:
  std::mutex running_mutex_;
  std::set<pid_t> running_;
};

}  // namespace

std::shared_ptr<ProcessRunner> system_process_runner() {
  static const auto runner = std::make_shared<SystemProcessRunner>();
  return runner;
}

}  // namespace vesk::platform
