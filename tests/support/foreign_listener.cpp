/*
 * Opens a loopback TCP socket under another user's id and serves it from one background thread.
 * That thread polls, accepts and reads until the destructor stops it, and puts the bytes of all
 * clients into one string. The accepted_ and open_ counters let wait_settled tell when that string
 * is complete.
 */
#include "foreign_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vesk::testing {

ForeignListener::ForeignListener(int port, uid_t uid) {
  // A socket's owner is the file-system id of the thread that makes it.
  const int previous = ::setfsuid(uid);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setfsuid(static_cast<uid_t>(previous));
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  // Set before the thread starts, since serve reads it. On the earlier returns it stays -1, so
  // listening() is false and there is no thread to join.
  fd_ = fd;
  // Accepted sockets belong to the account that accepts them.
  thread_ = std::thread([this, uid] {
    ::setfsuid(uid);
    serve();
  });
}

ForeignListener::~ForeignListener() {
  // The thread sees this within about one 20 ms poll timeout. The socket is closed after the join,
  // so serve can't poll a closed descriptor.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string ForeignListener::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ForeignListener::wait_settled(int connections, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (accepted_.load() < connections || open_.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ForeignListener::serve() {
  std::vector<int> clients;
  char buffer[4096];
  while (!stop_.load()) {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (int client : clients) fds.push_back({client, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        clients.push_back(client);
        // open_ rises first because wait_settled reads accepted_ first. The other way round, a
        // waiter for 1 connection could see 1 accepted and 0 open and return before a byte was
        // read.
        ++open_;
        ++accepted_;
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ::close(fds[i].fd);
      std::erase(clients, fds[i].fd);
      --open_;
    }
  }
  for (int client : clients) ::close(client);
}

}  // namespace vesk::testing
