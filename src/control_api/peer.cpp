#include "control_api/peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

namespace vesk::control_api {

namespace {

std::atomic<uid_t>& account() {
  static std::atomic<uid_t> uid{::getuid()};
  return uid;
}

// "0100007F:2382" as the kernel prints an IPv4 end: the address's four
// bytes as one host-order hex word, then the port in hex.
bool parse_end(std::string_view text, std::uint32_t& address, int& port) {
  auto colon = text.find(':');
  if (colon != 8 || text.size() != 13) return false;
  std::uint32_t raw = 0;
  unsigned value = 0;
  auto a = std::from_chars(text.data(), text.data() + 8, raw, 16);
  auto p = std::from_chars(text.data() + 9, text.data() + 13, value, 16);
  if (a.ec != std::errc() || a.ptr != text.data() + 8 || p.ec != std::errc() || p.ptr != text.data() + 13) {
    return false;
  }
  address = raw;
  port = static_cast<int>(value);
  return true;
}

// The same word for a dotted address.
std::optional<std::uint32_t> word_of(const std::string& ip) {
  in_addr address{};
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

std::string_view next_field(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  auto end = line.find(' ');
  auto field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

std::string read_table(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr unsigned char kTcpListen = 10;

}  // namespace

KernelAnswer tcp_socket_owner_from_kernel(const std::string& local_ip, int local_port, const std::string& remote_ip,
                                          int remote_port) {
  auto local_word = word_of(local_ip);
  auto remote_word = word_of(remote_ip);
  if (!local_word || !remote_word || local_port <= 0 || local_port > 65535 || remote_port <= 0 || remote_port > 65535) {
    return {true, std::nullopt};
  }
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return {false, std::nullopt};
  // The kernel answers at once; a second without an answer counts as none.
  timeval limit{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = htons(static_cast<std::uint16_t>(local_port));
  request.body.id.idiag_dport = htons(static_cast<std::uint16_t>(remote_port));
  request.body.id.idiag_src[0] = *local_word;
  request.body.id.idiag_dst[0] = *remote_word;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  KernelAnswer answer{false, std::nullopt};
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof request)) {
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = -1;
    do {
      got = ::recv(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    const auto* message = reinterpret_cast<const nlmsghdr*>(buffer);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(message, static_cast<unsigned>(got))) {
      if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        nlmsgerr error{};
        std::memcpy(&error, NLMSG_DATA(message), sizeof error);
        // No such socket is an answer; any other error is not.
        answer.answered = error.error == -ENOENT;
      } else if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        inet_diag_msg found{};
        std::memcpy(&found, NLMSG_DATA(message), sizeof found);
        answer.answered = true;
        // The lookup falls back to a listener on the port when the
        // connection is not found: a listener is never the answer.
        if (found.idiag_state != kTcpListen && found.id.idiag_src[0] == *local_word &&
            found.id.idiag_dst[0] == *remote_word && found.id.idiag_sport == request.body.id.idiag_sport &&
            found.id.idiag_dport == request.body.id.idiag_dport) {
          answer.owner = static_cast<uid_t>(found.idiag_uid);
        }
      }
    }
  }
  ::close(fd);
  return answer;
}

uid_t core_account() { return account().load(); }
void set_core_account(uid_t uid) { account().store(uid); }

std::optional<uid_t> tcp_socket_owner(std::string_view table, const std::string& local_ip, int local_port,
                                      const std::string& remote_ip, int remote_port) {
  auto local_word = word_of(local_ip);
  auto remote_word = word_of(remote_ip);
  if (!local_word || !remote_word) return std::nullopt;
  constexpr std::string_view kListen = "0A";
  while (!table.empty()) {
    auto newline = table.find('\n');
    std::string_view line = table.substr(0, newline);
    table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    next_field(line);
    auto local = next_field(line);
    auto remote = next_field(line);
    auto state = next_field(line);
    next_field(line);
    next_field(line);
    next_field(line);
    auto uid_text = next_field(line);
    std::uint32_t la = 0, ra = 0;
    int lp = 0, rp = 0;
    if (!parse_end(local, la, lp) || !parse_end(remote, ra, rp) || state == kListen) continue;
    if (la != *local_word || lp != local_port || ra != *remote_word || rp != remote_port) continue;
    unsigned long uid = 0;
    auto [end, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (ec != std::errc() || end != uid_text.data() + uid_text.size()) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<std::string> refuse_unless_core(const http::ConnectionEnds& ends) {
  // The server end is the socket whose local end is the address we reached
  // and whose remote end is ours. On loopback it is in the table by the
  // time the connection is made; a few more reads cover a busy machine.
  // The kernel is asked for that one socket; where it cannot answer, the
  // whole table is read instead, which costs far more on every request.
  std::optional<uid_t> owner;
  for (int attempt = 0; attempt < 20 && !owner; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto asked = tcp_socket_owner_from_kernel(ends.remote_ip, ends.remote_port, ends.local_ip, ends.local_port);
    owner = asked.answered ? asked.owner
                           : tcp_socket_owner(read_table("/proc/net/tcp"), ends.remote_ip, ends.remote_port,
                                              ends.local_ip, ends.local_port);
  }
  const uid_t expected = core_account();
  if (!owner) return std::string("the control API's listener could not be identified");
  if (*owner != expected) {
    return fmt::format("the control API's listener belongs to user id {}, not to the core's user id {}", *owner,
                       expected);
  }
  return std::nullopt;
}

}  // namespace vesk::control_api
