// The administrator command: the child process that runs the set-up as root
// behind the system's prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/layout.hpp"

namespace vesk::platform {

// One child process to run.
struct AdminCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const AdminCommand&) const = default;
};
// <elevate...> /bin/bash -c CHAIN; plain bash when the layout has no elevation.
AdminCommand elevated_shell_command(const runtime::PrivilegedLayout& layout, std::string_view chain);
// The form of this build: osascript on macOS, the elevated shell elsewhere.
AdminCommand admin_command(const runtime::PrivilegedLayout& layout, std::string_view chain);

// The set-up of an installed package: <elevate...> <helper> setup ACTION, or
// <elevate...> <helper> install SHA256 for "install".
AdminCommand packaged_setup_command(const runtime::PrivilegedLayout& layout, std::string_view action,
                                    std::string_view sha256 = {});

}  // namespace vesk::platform
