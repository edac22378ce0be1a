#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/fd.hpp"
#include "util/random.hpp"

namespace vesk::util {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errnum);
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target, std::uint64_t number) {
  return target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), number);
}

namespace {

void sync_directory(const std::filesystem::path& dir, const FileSync& sync) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename has happened; a failed directory sync cannot be undone and
  // leaves the new file in place, so it is not reported.
  (void)sync.directory(fd);
  ::close(fd);
}

}  // namespace

FileSync system_file_sync() {
  return FileSync{[](int fd) { return ::fdatasync(fd); }, [](int fd) { return ::fsync(fd); }};
}

Expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                         const FileSync& sync) {
  auto tmp = temporary_path_for(target, random_u64());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);

  auto fail = [&](int errnum) -> Expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error_text(errnum);
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error().value());
  if (sync.data(fd) != 0) return fail(errno);
  // A restrictive creation mask may have narrowed the mode; make it exact.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  ::close(fd);
  sync_directory(target.parent_path(), sync);
  return {};
}

Expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return os_error_text(errno);
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error_text(err);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

}  // namespace vesk::util
