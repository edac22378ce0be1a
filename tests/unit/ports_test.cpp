// The loopback ports tests are handed: tests run side by side, each in a
// process of its own, and the kernel readily hands a port just released to
// the next one who asks.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "ports.hpp"

namespace vesk::testing {
namespace {

TEST(UnusedPort, NoPortIsHandedOutTwiceWhileItsHolderLives) {
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int port = unused_port();
    if (::write(channel[1], &port, sizeof port) != sizeof port) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(channel[1]);
  int held = 0;
  ASSERT_EQ(::read(channel[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
  ::close(channel[0]);

  std::set<int> handed{held};
  for (int i = 0; i < 300; ++i) {
    const int port = unused_port();
    EXPECT_TRUE(handed.insert(port).second) << "port " << port << " was handed out before";
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace vesk::testing
