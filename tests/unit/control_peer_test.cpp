// The control API's secret goes only to a listener of the core's account:
// the server end of each connection is looked up in the kernel's TCP table
// after connecting and before anything is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "constants.hpp"
#include "control_api/control_api.hpp"
#include "control_api/peer.hpp"
#include "control_api/ready.hpp"
#include "foreign_listener.hpp"
#include "ports.hpp"
#include "scaled_clock.hpp"

namespace vesk::control_api {
namespace {

TEST(TcpSocketOwner, FindsTheServerEndOfOneConnection) {
  // 127.0.0.1:9090 listening (uid 0), the server end of a connection from
  // port 40000 (uid 1000), and our own end of it (uid 0).
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2382 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
      "   1: 0100007F:2382 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
      "   2: 0100007F:9C40 0100007F:2382 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n"
      "   3: 0200007F:2382 0100007F:9C41 01 00000000:00000000 00:00000000 00000000    33        0 4 1 0\n";
  struct Case {
    const char* label;
    std::string local_ip;
    int local_port;
    std::string remote_ip;
    int remote_port;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"the server end", "127.0.0.1", 9090, "127.0.0.1", 40000, 1000},
      {"the client end", "127.0.0.1", 40000, "127.0.0.1", 9090, 0},
      {"another address", "127.0.0.2", 9090, "127.0.0.1", 40001, 33},
      {"no such connection", "127.0.0.1", 9090, "127.0.0.1", 40001, std::nullopt},
      {"a listener is never the answer", "127.0.0.1", 9090, "0.0.0.0", 0, std::nullopt},
      {"not IPv4", "::1", 9090, "::1", 40000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tcp_socket_owner(table, c.local_ip, c.local_port, c.remote_ip, c.remote_port), c.owner) << c.label;
  }
  EXPECT_EQ(tcp_socket_owner("", "127.0.0.1", 9090, "127.0.0.1", 40000), std::nullopt);
  EXPECT_EQ(tcp_socket_owner("   1: 0100007F:2382 0100007F:9C40 01 x x x uid\n", "127.0.0.1", 9090, "127.0.0.1", 40000),
            std::nullopt);
}

int bound_port(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return rc == 0 ? ntohs(address.sin_port) : -1;
}

TEST(TcpSocketOwnerFromKernel, FindsEachEndOfALoopbackConnectionButNeverTheListener) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  address.sin_port = htons(static_cast<std::uint16_t>(bound_port(listener, false)));
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  const int listen_port = bound_port(listener, false);
  const int client_port = bound_port(client, false);
  ASSERT_EQ(bound_port(server, true), client_port);

  auto server_end = tcp_socket_owner_from_kernel("127.0.0.1", listen_port, "127.0.0.1", client_port);
  auto client_end = tcp_socket_owner_from_kernel("127.0.0.1", client_port, "127.0.0.1", listen_port);
  // A port nobody connected from: the kernel's lookup offers the listener,
  // which is refused as the table reader refuses it.
  auto stranger = tcp_socket_owner_from_kernel("127.0.0.1", listen_port, "127.0.0.1", client_port == 1 ? 2 : 1);
  auto not_ipv4 = tcp_socket_owner_from_kernel("::1", listen_port, "::1", client_port);
  ::close(server);
  ::close(client);
  ::close(listener);

  ASSERT_TRUE(server_end.answered);
  EXPECT_EQ(server_end.owner, ::geteuid());
  ASSERT_TRUE(client_end.answered);
  EXPECT_EQ(client_end.owner, ::geteuid());
  ASSERT_TRUE(stranger.answered);
  EXPECT_EQ(stranger.owner, std::nullopt);
  EXPECT_EQ(not_ipv4.owner, std::nullopt);
}

class ForeignPort : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prefer_unused_control_port(); }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a socket as another account";
    auto created = http::Client::create();
    ASSERT_TRUE(created) << created.error();
    client_ = *created;
  }
  void TearDown() override { set_core_account(::getuid()); }

  std::shared_ptr<http::Client> client_;
};

TEST_F(ForeignPort, RequestsToAnotherAccountsListenerSendNothing) {
  testing::ForeignListener thief(constants::CONTROL_API_PORT.get(), 65534);
  ASSERT_TRUE(thief.listening());

  EXPECT_FALSE(control_api_version_reachable(*client_));
  auto selected = select_proxy(*client_, "PROXY", "A");
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error().code, "MIHOMO_CONTROL_UNREACHABLE");
  EXPECT_EQ((*selected.error().details)["reason"],
            "the control API's listener belongs to user id 65534, not to the core's user id 0");
  auto traffic = get_traffic(*client_);
  ASSERT_FALSE(traffic);
  EXPECT_EQ(traffic.error().code, "MIHOMO_CONTROL_UNREACHABLE");

  // The readiness wait after a start probes it twenty times, in vain.
  testing::ScaledClock fast(1000);
  auto ready = wait_for_control_api_ready(*client_, fast);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().code, "MIHOMO_CONTROL_UNREACHABLE");

  // 3 requests and 20 probes; the listener may still be taking the last.
  EXPECT_TRUE(thief.wait_settled(23, std::chrono::seconds(10))) << thief.accepted() << " accepted";
  EXPECT_EQ(thief.received(), "");
}

TEST_F(ForeignPort, TheCoresOwnAccountDoesGetTheRequest) {
  testing::ForeignListener core(constants::CONTROL_API_PORT.get(), 65534);
  ASSERT_TRUE(core.listening());
  set_core_account(65534);
  // The listener never answers, so the probe ends at its time limit; what
  // counts is that the request went out.
  EXPECT_FALSE(control_api_version_reachable(*client_));
  EXPECT_EQ(core.received().rfind("GET /version HTTP/1.1\r\n", 0), 0u) << core.received();
  EXPECT_NE(core.received().find("Authorization: Bearer " + constants::CONTROL_API_SECRET.get() + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::control_api
