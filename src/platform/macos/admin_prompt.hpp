// The macOS form of the administrator prompt: the set-up's chain run by
// osascript's "do shell script ... with administrator privileges".
#pragma once

#include <string>
#include <string_view>

#include "platform/admin_command.hpp"
#include "runtime/layout.hpp"

namespace vesk::platform::macos {

// Backslashes doubled first, then every double quote preceded by a backslash.
std::string applescript_escape(std::string_view text);
// do shell script "<chain>" with administrator privileges with prompt "Vesk TUN"
std::string applescript_statement(std::string_view chain);
// osascript -e STATEMENT.
AdminCommand osascript_command(const runtime::PrivilegedLayout& layout, std::string_view chain);

}  // namespace vesk::platform::macos
