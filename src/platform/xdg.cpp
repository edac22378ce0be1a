/*
 * Works out the user's data and config directories, the locale and the program's own path from the
 * environment and the system. Both directory functions share one helper, which takes an absolute
 * override or else a fixed subdirectory of the home directory. The directory and locale functions
 * read variables only through the lookup they are given.
 */
#include "platform/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vesk::platform {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

Expected<std::filesystem::path, std::string> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // The strings in `entry` point into this buffer, so the result is built as a path of its own
  // before returning.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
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
