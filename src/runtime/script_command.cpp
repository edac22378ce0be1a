#include "runtime/script_command.hpp"

#include "util/command.hpp"
#include "util/sha256.hpp"

namespace vesk::runtime {

Result<std::vector<std::string>> script_command_args(const PrivilegedLayout& layout, std::string_view action,
                                                     std::string_view sha256) {
  const bool install = action == "install";
  if (install ? !util::is_sha256_hex(sha256) : !sha256.empty()) {
    return app_error("MIHOMO_CORE_SHA256_INVALID", "The mihomo core checksum is invalid");
  }
  std::vector<std::string> words{layout.bash, util::path_to_string(layout.script), "-m", std::string(action)};
  if (install) words.emplace_back(sha256);
  return words;
}

Result<std::string> script_command(const PrivilegedLayout& layout, std::string_view action, std::string_view sha256) {
  VESK_TRY(auto words, script_command_args(layout, action, sha256));
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out.push_back(' ');
    out += util::quote_for_shell(word);
  }
  return out;
}

}  // namespace vesk::runtime
