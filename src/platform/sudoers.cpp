#include "platform/sudoers.hpp"

#include <unistd.h>

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "util/command.hpp"

namespace vesk::platform {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal user id as the elevation programs write it; none for anything
// else, so a variable holding a name is never taken for an id.
std::optional<uid_t> parse_uid(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (char c : *text) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  // (uid_t)-1 means "no id" to the system calls.
  if (value >= std::numeric_limits<uid_t>::max()) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

bool is_valid_sudoers_username(std::string_view name) {
  if (name.empty()) return false;
  if (!is_ascii_letter(name.front()) && name.front() != '_') return false;
  for (char c : name.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

Result<uid_t> choose_sudoers_account(uid_t real_uid, const util::EnvLookup& env, const UserNameLookup& name_of) {
  uid_t uid = real_uid;
  // Run as root through sudo or pkexec, the account to name is the one that
  // asked; those programs set these ids, and a user name variable is text
  // anyone can set.
  if (real_uid == 0) {
    for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
      if (auto id = parse_uid(env(variable))) {
        uid = *id;
        break;
      }
    }
  }
  // The rule names the id, so whatever name the account has cannot be read
  // as an alias; an id without an account has no home for the script.
  if (!name_of(uid)) return sudoers_user_invalid();
  return uid;
}

Result<uid_t> current_sudoers_account() { return choose_sudoers_account(::getuid(), util::process_env, user_name_of); }

AppError sudoers_user_invalid() {
  return app_error("SUDOERS_USER_INVALID",
                   util::platform_message("Current ", " username is not valid for sudoers rule"));
}

std::string sudoers_fragment(uid_t uid, const std::filesystem::path& script) {
  const std::string path = util::path_to_string(script);
  return fmt::format(
      "# This file is managed by Vesk.\n"
      "# It allows password-less mihomo TUN runtime control for the current account.\n"
      "#{} ALL=(root) NOPASSWD: /bin/bash {} -m start, /bin/bash {} -m stop, /bin/bash {} -m status\n",
      uid, path, path, path);
}

}  // namespace vesk::platform
