#include "util/account_db.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vesk::util {

std::optional<AccountRecord> account_record(uid_t uid, std::size_t first_buffer_bytes) {
  if (first_buffer_bytes == 0) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    first_buffer_bytes = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
  }
  std::vector<char> buffer(first_buffer_bytes);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return AccountRecord{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : "",
                         found->pw_gid};
  }
}

}  // namespace vesk::util
