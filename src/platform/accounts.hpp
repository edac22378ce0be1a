// The accounts the privileged runtime names, looked up by user id in the
// account database.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vesk::platform {

// The account name of a user id, or none when there is no such account.
using UserNameLookup = std::function<std::optional<std::string>(uid_t)>;
std::optional<std::string> user_name_of(uid_t uid);
// The home directory of a user id in the account database; none unless it
// is an absolute path.
std::optional<std::filesystem::path> user_home_of(uid_t uid);
// The primary group of a user id in the account database.
std::optional<gid_t> user_group_of(uid_t uid);

}  // namespace vesk::platform
