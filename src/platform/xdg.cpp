#include "platform/xdg.hpp"

#include <unistd.h>

#include <system_error>

#include "util/account_db.hpp"

namespace vesk::platform {

namespace {

Expected<std::filesystem::path, std::string> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto account = util::account_record(::getuid()); account && !account->home.empty()) {
    return std::filesystem::path(account->home);
  }
  return std::string(
      "the home directory is unknown: HOME is not set and the user has no home in the password database");
}

Expected<std::filesystem::path, std::string> base_dir(const EnvLookup& env, const char* variable,
                                                      const char* fallback) {
  // A relative value counts as unset: "data" with HOME=/home/u gives /home/u and the fallback.
  if (auto dir = env(variable); dir && !dir->empty() && std::filesystem::path(*dir).is_absolute()) {
    return std::filesystem::path(*dir);
  }
  auto home = home_dir(env);
  if (!home) return std::move(home).error();
  return *home / fallback;
}

}  // namespace

Expected<std::filesystem::path, std::string> xdg_data_home(const EnvLookup& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share");
}

Expected<std::filesystem::path, std::string> xdg_config_home(const EnvLookup& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> locale_from_env(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    std::string locale = *value;
    locale = locale.substr(0, locale.find_first_of(".@"));
    // A value that is only a suffix, such as ".UTF-8", ends the search; later variables are not
    // tried.
    if (locale.empty()) return std::nullopt;
    return locale;
  }
  return std::nullopt;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path.
  return ec ? std::filesystem::path() : path;
}

}  // namespace vesk::platform
