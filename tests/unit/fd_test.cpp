#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "util/fd.hpp"

namespace vesk::util {
namespace {

bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhatItHoldsOnceAndHandsItOnWhenMoved) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int read_end = fds[0];
  const int write_end = fds[1];
  {
    FileDescriptor assigned;
    {
      FileDescriptor held(read_end);
      FileDescriptor moved(std::move(held));
      EXPECT_EQ(moved.get(), read_end);
      assigned = std::move(moved);
    }  // the owners moved from close nothing
    EXPECT_EQ(assigned.get(), read_end);
    EXPECT_TRUE(is_open_descriptor(read_end));
  }
  EXPECT_FALSE(is_open_descriptor(read_end));  // closed by the last owner

  FileDescriptor writer(write_end);
  const int released = writer.release();
  EXPECT_EQ(released, write_end);
  EXPECT_FALSE(writer.open());
  EXPECT_TRUE(is_open_descriptor(write_end));  // released, not closed
  writer.reset(released);
  EXPECT_EQ(writer.close(), 0);
  EXPECT_FALSE(is_open_descriptor(write_end));
  EXPECT_FALSE(writer.open());
}

TEST(WriteAll, WritesEveryByteThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FileDescriptor read_end(fds[0]);
  FileDescriptor write_end(fds[1]);
  // Far more than a pipe holds, so the writes come back short while the
  // reader drains it.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  auto written = write_all(write_end.get(), bytes);
  write_end.reset();
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

TEST(WriteAll, GivesTheErrorOfAFailedWrite) {
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.open());
  auto written = write_all(full.get(), "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().value(), ENOSPC);

  auto closed = write_all(-1, "bytes");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().value(), EBADF);
  EXPECT_TRUE(write_all(-1, ""));  // nothing to write, nothing written
}

}  // namespace
}  // namespace vesk::util
