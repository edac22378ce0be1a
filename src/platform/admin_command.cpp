/*
 * Builds the program and arguments of an administrator command without running it. The elevated
 * forms copy layout.elevate, append their own words and let command_of split off the first one as
 * the program. On macOS admin_command goes through osascript_command instead.
 */
#include "platform/admin_command.hpp"

#include "platform/macos/admin_prompt.hpp"
#include "util/command.hpp"

namespace vesk::platform {

namespace {

// The first word is the program, the rest its arguments.
AdminCommand command_of(const std::vector<std::string>& words) {
  // front() needs at least one word. The callers append theirs first, so an empty elevate still
  // works: bash becomes the program, with "-c" and the chain as arguments.
  AdminCommand command{words.front(), {}};
  command.args.assign(words.begin() + 1, words.end());
  return command;
}

}  // namespace

AdminCommand elevated_shell_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
  std::vector<std::string> words = layout.elevate;
  words.insert(words.end(), {layout.bash, "-c", std::string(chain)});
  return command_of(words);
}

AdminCommand admin_command(const runtime::PrivilegedLayout& layout, std::string_view chain) {
#ifdef __APPLE__
  return macos::osascript_command(layout, chain);
#else
  return elevated_shell_command(layout, chain);
#endif
}

AdminCommand packaged_setup_command(const runtime::PrivilegedLayout& layout, std::string_view action,
                                    std::string_view sha256) {
  std::vector<std::string> words = layout.elevate;
  words.push_back(util::path_to_string(layout.setup_helper));
  // The helper's first word names the polkit action that allows it.
  if (action == "install") {
    words.emplace_back(action);
    words.emplace_back(sha256);
  } else {
    // sha256 is not passed on here: "start" ends in the words setup start.
    words.emplace_back("setup");
    words.emplace_back(action);
  }
  return command_of(words);
}

}  // namespace vesk::platform
