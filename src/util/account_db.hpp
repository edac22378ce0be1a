// The account database (getpwuid_r): the one lookup of an account by its
// user id, with a buffer that grows until the entry fits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vesk::util {

// The fields of one entry that the application reads; a field the database
// leaves unset reads as empty.
struct AccountRecord {
  std::string name;
  std::string home;
  gid_t gid = 0;
};

// The entry of `uid`, or none when there is no such account or the lookup
// fails. A buffer too small for the entry (ERANGE) is doubled, up to 1 MiB.
// The first buffer is the size the system suggests (else 16 KiB);
// `first_buffer_bytes` sets another, so tests can make the lookup grow it.
std::optional<AccountRecord> account_record(uid_t uid, std::size_t first_buffer_bytes = 0);

}  // namespace vesk::util
