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

#include "util/fs.hpp"

extern char** environ;

namespace vesk::platform {

namespace {

// Closes a descriptor once; -1 means none.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both ends close on exec, so a child spawned concurrently by another thread
// never holds a write end open and keeps this read from ending.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#endif
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Reads both outputs until each reaches its end. Polling both at once keeps
// a child that fills one pipe while the other is being read from blocking.
void drain(Fd& out, Fd& err, util::ProcessOutput& output) {
  char buffer[16384];
  while (out.fd >= 0 || err.fd >= 0) {
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Closing both lets a child blocked on a full pipe end.
      out.reset();
      err.reset();
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      std::string& sink = i == 0 ? output.stdout_bytes : output.stderr_bytes;
      ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

class SystemProcessRunner final : public ProcessRunner {
 public:
  Expected<util::ProcessOutput, std::string> run(const std::string& program,
                                                 const std::vector<std::string>& args) override {
    Fd out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return util::os_error_text(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);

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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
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
    drain(out_read, err_read, output);

    // Waited for without reaping first: while the pid is in `running_` it
    // still names this child, never a later process that reused it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(running_mutex_);
      running_.erase(pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return util::os_error_text(errno);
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
