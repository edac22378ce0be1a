// Helpers for running outside commands: shell quoting, path text, and the
// error records of a command that failed or could not start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_error.hpp"

namespace vesk::util {

// What a finished child process left behind.
struct ProcessOutput {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The run's deadline passed and the child was ended.
  bool timed_out = false;
};

// The system's name in messages: "macOS" or "Linux".
#ifdef __APPLE__
inline constexpr std::string_view PLATFORM_NAME = "macOS";
#else
inline constexpr std::string_view PLATFORM_NAME = "Linux";
#endif
// A message with the system's name in it: "<before>Linux<after>".
std::string platform_message(std::string_view before, std::string_view after);

// One single-quoted word for the POSIX shell: ' becomes '\'' inside quotes.
std::string quote_for_shell(std::string_view text);

// The path's bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_to_string(const std::filesystem::path& path);

// SUDO_PROMPT_BOOTSTRAP_FAILED for an administrator-prompt command that ran
// and failed, with its arguments, exit status and trimmed output.
AppError command_error(const std::vector<std::string>& args, const ProcessOutput& output);

// The error of a command that could not be started.
AppError command_spawn_error(std::string_view code, std::string_view message, std::string_view command,
                             const std::vector<std::string>& args, std::string_view reason);

}  // namespace vesk::util
