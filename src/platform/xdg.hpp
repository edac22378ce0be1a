// Per-user directories and the locale as a Linux desktop defines them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result.hpp"
#include "util/env.hpp"

namespace vesk::platform {

// The environment lookup (util/env.hpp), as the platform's callers name it.
using util::EnvLookup;
using util::process_env;

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
Expected<std::filesystem::path, std::string> xdg_data_home(const EnvLookup& env);
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
Expected<std::filesystem::path, std::string> xdg_config_home(const EnvLookup& env);

// The first non-empty of LC_ALL, LC_MESSAGES and LANG, with the codeset
// (".UTF-8") and modifier ("@euro") stripped: "zh_CN.UTF-8" gives "zh_CN".
std::optional<std::string> locale_from_env(const EnvLookup& env);

// The running executable's absolute path.
std::filesystem::path current_executable();

}  // namespace vesk::platform
