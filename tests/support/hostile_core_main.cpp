// A stand-in for the proxy core that misbehaves the way a buggy or hostile
// core can, for the tests of the privileged service script. Started as the
// core is (vesk_hostile_core -d DIR -f FILE; FILE is not read), it does what
// the first line of DIR/hostile-core-mode says ("plain" without that file):
//   plain                 runs until a signal ends it, a line on stdout each second
//   thread-exit MS        a second thread runs on while the main thread exits
//                         after MS ms, which leaves the process's leader a zombie
//   fork-ignore-term N    ignores SIGTERM and forks N children, each in a
//                         session of its own, that ignore it too
//   hand-stdout SOCKET    passes its stdout to the process listening on the
//                         Unix socket SOCKET, then runs as "plain"
//   late-fork N MS        after MS ms forks N children in sessions of their
//                         own, so that a stop meets a core still forking
// Two helper forms, which tests run as the account outside the core:
//   vesk_hostile_core --receive SOCKET  listens on SOCKET, keeps every
//       descriptor passed to it, writes a line to each every 100 ms, and
//       prints "listening" and then "received N" on stdout
//   vesk_hostile_core --hold PID FD     takes a copy of descriptor FD of
//       process PID, kills PID, prints "held by open" or "held by
//       pidfd_getfd" and keeps the copy until a signal ends it
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vesk_hostile_core: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

[[noreturn]] void run_plainly() {
  for (;;) {
    say("hostile core running");
    ::sleep(1);
  }
}

// Children in sessions of their own, so that neither the core's session nor
// its process group reaches them.
void fork_sleepers(int count) {
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      ::setsid();
      for (;;) ::pause();
    }
  }
}

void* loop_thread(void*) { run_plainly(); }

void pause_ms(int ms) {
  const timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&delay, nullptr);
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail(path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void hand_stdout(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socket_address(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(path);
  char byte = 'x';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int out = STDOUT_FILENO;
  std::memcpy(CMSG_DATA(header), &out, sizeof out);
  if (::sendmsg(fd, &message, 0) != 1) fail("sendmsg");
  ::close(fd);
}

int receive(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socket_address(path);
  ::unlink(path.c_str());
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    fail(path);
  }
  say("listening");
  std::vector<int> kept;
  for (;;) {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 100) == 1) {
      const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      char byte = 0;
      iovec data{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (peer >= 0 && ::recvmsg(peer, &message, 0) == 1) {
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
          kept.push_back(fd);
          std::printf("received %zu\n", kept.size());
          std::fflush(stdout);
        }
      }
      if (peer >= 0) ::close(peer);
    }
    static const char line[] = "written by the receiver of the core's stdout\n";
    for (const int fd : kept) (void)!::write(fd, line, sizeof line - 1);
  }
}

int hold(pid_t pid, int fd) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  long held = ::open(path.c_str(), O_WRONLY);
  const char* how = "held by open";
  if (held < 0) {
    // The kernel opens a pipe again through /proc only for the pipe's
    // owner, but copies the descriptor itself for the process's owner.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    held = pidfd < 0 ? -1 : ::syscall(SYS_pidfd_getfd, pidfd, fd, 0);
    how = "held by pidfd_getfd";
  }
  if (held < 0) fail(path);
  if (::kill(pid, SIGKILL) != 0) fail("kill " + std::to_string(pid));
  say(how);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away never ends this process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--receive") return receive(args[1]);
  if (args.size() == 3 && args[0] == "--hold") return hold(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));

  std::string dir = ".";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-d") dir = args[i + 1];
  }
  std::string line;
  std::ifstream mode_file(dir + "/hostile-core-mode");
  std::getline(mode_file, line);
  std::istringstream words(line);
  std::string mode, argument;
  int count = 0, ms = 0;
  words >> mode;

  if (mode == "thread-exit" && words >> ms) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, loop_thread, nullptr) != 0) fail("pthread_create");
    pause_ms(ms);
    // The main thread alone ends; the process runs on in the other.
    ::syscall(SYS_exit, 0);
  } else if (mode == "fork-ignore-term" && words >> count) {
    ::signal(SIGTERM, SIG_IGN);
    fork_sleepers(count);
  } else if (mode == "hand-stdout" && words >> argument) {
    hand_stdout(argument);
  } else if (mode == "late-fork" && words >> count >> ms) {
    pause_ms(ms);
    fork_sleepers(count);
  } else if (!mode.empty() && mode != "plain") {
    std::fprintf(stderr, "vesk_hostile_core: unknown mode: %s\n", line.c_str());
    return 2;
  }
  run_plainly();
}
