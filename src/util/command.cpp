#include "util/command.hpp"

#include "util/text.hpp"

namespace vesk::util {

std::string platform_message(std::string_view before, std::string_view after) {
  std::string message(before);
  message += PLATFORM_NAME;
  message += after;
  return message;
}

std::string quote_for_shell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the quote, adds an escaped one
      // and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string path_to_string(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

AppError command_error(const std::vector<std::string>& args, const ProcessOutput& output) {
  // Output is made valid UTF-8 first because nlohmann::json by default throws when it serializes
  // invalid bytes. trim returns a view into that temporary, so it is copied within the same
  // expression.
  nlohmann::json details = {
      {"args", args},
      {"command", "/usr/bin/osascript"},
      {"status", output.exit_code ? nlohmann::json(*output.exit_code) : nlohmann::json(nullptr)},
      {"stderr", std::string(trim(utf8_lossy(output.stderr_bytes)))},
      {"stdout", std::string(trim(utf8_lossy(output.stdout_bytes)))},
  };
  return app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", std::string(PLATFORM_NAME) + " privileged runtime command failed",
                   std::move(details));
}

AppError command_spawn_error(std::string_view code, std::string_view message, std::string_view command,
                             const std::vector<std::string>& args, std::string_view reason) {
  nlohmann::json details = {
      {"args", args},
      {"command", std::string(command)},
      {"reason", std::string(reason)},
  };
  return app_error(code, message, std::move(details));
}

}  // namespace vesk::util
