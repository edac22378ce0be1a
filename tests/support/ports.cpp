#include "ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "constants.hpp"

namespace vesk::testing {

namespace {

// Claims `port` for this process by binding an abstract socket named after
// it. The claim needs no clean-up: it ends when the process does, and it is
// scoped like the loopback port itself, to the network namespace.
bool claim(int port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const int length = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "vesk-test-port-%d", port);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open for the rest of the process
}

}  // namespace

int unused_port() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    // Claimed while still bound, so no other test can be between the two.
    const int port = ntohs(addr.sin_port);
    const bool claimed = bound && claim(port);
    ::close(fd);
    if (claimed) return port;
  }
  throw std::runtime_error("no loopback port could be claimed for the test");
}

void prefer_unused_control_port() { constants::ControlApiPort::prefer(static_cast<std::uint16_t>(unused_port())); }

}  // namespace vesk::testing
