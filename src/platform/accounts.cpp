/*
 * Each lookup asks util::account_record for the id again and turns a missing record into none, so
 * a caller has one empty case to handle.
 */
#include "platform/accounts.hpp"

#include "util/account_db.hpp"

namespace vesk::platform {

std::optional<std::string> user_name_of(uid_t uid) {
  auto account = util::account_record(uid);
  if (!account) return std::nullopt;
  return std::move(account->name);
}

std::optional<std::filesystem::path> user_home_of(uid_t uid) {
  auto account = util::account_record(uid);
  // The emptiness test has to precede front(), which needs at least one character; "home/ann"
  // gives none.
  if (!account || account->home.empty() || account->home.front() != '/') return std::nullopt;
  return std::filesystem::path(account->home);
}

std::optional<gid_t> user_group_of(uid_t uid) {
  auto account = util::account_record(uid);
  if (!account) return std::nullopt;
  return account->gid;
}

}  // namespace vesk::platform
