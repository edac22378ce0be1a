// File descriptors: the one owner that closes a descriptor, and the one loop
// that writes a whole buffer to one.
#pragma once

#include <string_view>
#include <system_error>

#include "result.hpp"

namespace vesk::util {

// Owns one descriptor and closes it once; -1 means none. Movable, not
// copyable.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Closes the one held, if any, and holds `fd`.
  void reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int release();
  // Closes now and returns close(2)'s result (-1 with errno set on failure).
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying after signals and short writes. A write
// that fails gives its OS error; one that accepts nothing gives EIO, so a
// descriptor that takes no bytes cannot keep the loop turning.
Expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace vesk::util
