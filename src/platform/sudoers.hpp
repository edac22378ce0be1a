// The sudoers rule's account: which account a set-up names, the rule for
// its name, and the fragment's text.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/accounts.hpp"
#include "result.hpp"
#include "util/env.hpp"

namespace vesk::platform {

// Not empty; an ASCII letter or "_" first, then ASCII letters, digits, "-",
// "." or "_".
bool is_valid_sudoers_username(std::string_view name);

// The account the sudoers fragment names, by its user id: the one running
// the application (`real_uid`), or, when that is root, the invoking user's
// id from SUDO_UID or PKEXEC_UID (the first one set and numeric). The id
// must belong to an account in the database; otherwise SUDOERS_USER_INVALID.
Result<uid_t> choose_sudoers_account(uid_t real_uid, const util::EnvLookup& env, const UserNameLookup& name_of);
// The same for this process.
Result<uid_t> current_sudoers_account();

// SUDOERS_USER_INVALID: the account cannot be named in the rule.
AppError sudoers_user_invalid();

// The three lines that let the account with user id `uid` (named "#UID", so
// no name can be read as an alias) run the script's start, stop and status
// as root without a password.
std::string sudoers_fragment(uid_t uid, const std::filesystem::path& script);

}  // namespace vesk::platform
