/*
 * Passes ownership on by leaving -1 behind, so a moved-from owner closes nothing, and writes a
 * buffer by dropping what each write accepted.
 */
#include "util/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vesk::util {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

// The member is already -1 when close(2) runs, so the destructor will not close the number again,
// even after a failure.
int FileDescriptor::close() { return ::close(std::exchange(fd_, -1)); }

Expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) return unexpected(std::error_code(EIO, std::system_category()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vesk::util
