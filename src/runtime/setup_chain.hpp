// The set-up's chain: the one shell text that root runs behind the
// administrator prompt to install the service script and the account's
// sudoers fragment into the privileged layout, then the action.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/layout.hpp"

namespace vesk::runtime {

// The largest service script the set-up copies.
inline constexpr std::uintmax_t MAX_SCRIPT_BYTES = 1024 * 1024;

// What one set-up installs, for one account.
struct SetupRequest {
  uid_t uid = 0;
  gid_t gid = 0;
  // The staged copy of the shipped script and the SHA-256 of the bytes the
  // application staged.
  std::filesystem::path staged_script;
  std::string script_sha256;
};

// The set-up's commands joined by " && ". Root makes the script's
// directory and a fresh root-owned directory $R in it (removed when the
// chain ends); reads the staged script with the account's rights through a
// pipe into $R and stops unless its SHA-256 is the one written here; writes
// the account's fragment into $R itself from this text; validates that copy
// with visudo; installs the script and the fragment "vesk-vpn-UID" from $R;
// removes the old single fragment when it names the same account; then
// runs `action_command`. Root opens no file of the account's and follows no
// link in its directories, and nothing it installs can be changed by the
// account once this text is fixed.
std::string setup_chain(const PrivilegedLayout& layout, const SetupRequest& request, std::string_view action_command);

}  // namespace vesk::runtime
