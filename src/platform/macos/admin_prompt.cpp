/*
 * Wraps a shell chain in an AppleScript statement, escaped so that it stays one string literal,
 * and gives it to osascript as a single argument.
 */
#include "platform/macos/admin_prompt.hpp"

#include <fmt/format.h>

namespace vesk::platform::macos {

std::string applescript_escape(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled.push_back('\\');
    doubled.push_back(c);
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string applescript_statement(std::string_view chain) {
  return fmt::format("do shell script \"{}\" with administrator privileges with prompt \"Vesk TUN\"",
                     applescript_escape(chain));
}

AdminCommand osascript_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
  return {layout.osascript, {"-e", applescript_statement(chain)}};
}

}  // namespace vesk::platform::macos
