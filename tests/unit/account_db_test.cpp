#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "util/account_db.hpp"

namespace vesk::util {
namespace {

// The first user id above `from` with no account.
uid_t unused_uid(uid_t from) {
  uid_t uid = from;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

TEST(AccountRecord, ReadsTheEntryOfAUserId) {
  for (uid_t uid : {static_cast<uid_t>(0), ::getuid()}) {
    const passwd* expected = ::getpwuid(uid);
    ASSERT_NE(expected, nullptr);
    const std::string name = expected->pw_name, home = expected->pw_dir;
    const gid_t gid = expected->pw_gid;
    auto record = account_record(uid);
    ASSERT_TRUE(record) << uid;
    EXPECT_EQ(record->name, name);
    EXPECT_EQ(record->home, home);
    EXPECT_EQ(record->gid, gid);
  }
  EXPECT_FALSE(account_record(unused_uid(61000)));
}

TEST(AccountRecord, GrowsABufferTooSmallForTheEntry) {
  // One byte cannot hold any entry: found only when the lookup retries
  // after ERANGE with a larger buffer.
  auto record = account_record(0, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "root");
  EXPECT_FALSE(account_record(unused_uid(61000), 1));
}

}  // namespace
}  // namespace vesk::util
