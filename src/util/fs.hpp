// File helpers: the one atomic file replacement used by every store and by
// the proxy core's configuration files, and the text of an OS error.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk::util {

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// The temporary name of a write of `target`: ".<name>.<number>.tmp" beside it.
std::filesystem::path temporary_path_for(const std::filesystem::path& target, std::uint64_t number);

// How a write makes itself durable: the new file's data synced before the
// rename, its directory after it. Each call takes an open descriptor and
// returns 0, or -1 with errno set, as the system calls do; tests put
// recorders in their place.
struct FileSync {
  std::function<int(int fd)> data;
  std::function<int(int fd)> directory;
};

// fdatasync(2) and fsync(2).
FileSync system_file_sync();

// Replaces `target` with `bytes` in one rename. The data goes to a new
// temporary file beside the target, created with mode 0600 from the start
// (exclusive, not following links, close-on-exec), synced to stable storage
// and renamed over the target; the directory is synced after the rename. On
// failure the temporary file is removed, the target is untouched, and the
// error is the failed step's OS error text. `sync` makes the syncs.
Expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                         const FileSync& sync = system_file_sync());

// Reads a whole file. A missing file gives an empty optional; any other
// failure gives the OS error text.
Expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

}  // namespace vesk::util
