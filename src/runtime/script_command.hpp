// The service script's command words: how root runs one action of the
// installed script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "runtime/layout.hpp"

namespace vesk::runtime {

// "/bin/bash", the installed script, "-m", the action, and for "install" the
// expected SHA-256 of the staged core. "install" needs a valid digest and the
// other actions take none; else MIHOMO_CORE_SHA256_INVALID.
Result<std::vector<std::string>> script_command_args(const PrivilegedLayout& layout, std::string_view action,
                                                     std::string_view sha256 = {});
// Those words shell-quoted and joined by spaces.
Result<std::string> script_command(const PrivilegedLayout& layout, std::string_view action,
                                   std::string_view sha256 = {});

}  // namespace vesk::runtime
