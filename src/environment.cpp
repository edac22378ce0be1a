#include "environment.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "constants.hpp"
#include "platform/service_runtime.hpp"
#include "platform/xdg.hpp"

namespace vesk {

std::filesystem::path core_dir_of_home(const std::filesystem::path& home) {
  return home / ".local" / "share" / constants::APP_IDENTIFIER / "mihomo";
}

namespace {

// `relative` under the prefix of an installed executable (<prefix>/bin/NAME),
// when that directory exists.
std::optional<std::filesystem::path> installed_beside(const std::filesystem::path& exe,
                                                      const std::filesystem::path& relative) {
  if (exe.empty()) return std::nullopt;
  auto installed = exe.parent_path() / ".." / relative;
  std::error_code ec;
  if (!std::filesystem::is_directory(installed, ec)) return std::nullopt;
  return installed.lexically_normal();
}

}  // namespace

Environment production_environment() {
  const std::filesystem::path exe = platform::current_executable().lexically_normal();
  Environment env;
  env.data_dir = []() -> Expected<std::filesystem::path, std::string> {
    auto base = platform::xdg_data_home(platform::process_env);
    if (!base) return std::move(base).error();
    return *base / constants::APP_IDENTIFIER;
  };
  env.core_dir = []() -> Expected<std::filesystem::path, std::string> {
    auto home = platform::service::user_home_of(::getuid());
    if (!home) return std::string("the account has no home directory in the account database");
    return core_dir_of_home(*home);
  };
  env.launch_at_login = std::make_shared<platform::XdgAutostart>(
      [] { return platform::xdg_config_home(platform::process_env); }, std::string(constants::APP_IDENTIFIER), exe);
  env.system_locale = [] { return platform::locale_from_env(platform::process_env); };
  env.clock = std::shared_ptr<tasks::Clock>(&tasks::system_clock(), [](tasks::Clock*) {});
  env.account_service_url = constants::API_URL.get();
  // An installed build keeps its resources in <prefix>/share/vesk beside
  // <prefix>/bin; a build run from its build tree uses the source tree's.
  env.resource_dir = [exe]() -> Expected<std::filesystem::path, std::string> {
    if (auto installed = installed_beside(exe, "share/vesk")) return *installed;
    return std::filesystem::path(VESK_SOURCE_DIR);
  };
  // WebKit runs whatever module this directory holds, so it is only ever the
  // one beside the executable: <prefix>/lib/vesk/web-extensions for an
  // installed build, and the build tree's for a program of that build tree.
  // A program elsewhere runs without it, never with a directory that
  // someone else could create.
  env.web_extension_dir = [&exe] {
    if (auto installed = installed_beside(exe, VESK_WEB_EXTENSION_INSTALL_DIR)) return *installed;
    const std::filesystem::path built = VESK_WEB_EXTENSION_BUILD_DIR;
    const std::filesystem::path tree = built.parent_path();
    const bool in_tree = std::mismatch(tree.begin(), tree.end(), exe.begin(), exe.end()).first == tree.end();
    return in_tree ? built : std::filesystem::path();
  }();
  env.process_runner = platform::system_process_runner();
  env.privileged_layout = runtime::layout_for_executable(exe);
  env.account_uid = ::getuid();
  env.privileged_runtime = std::make_shared<platform::ServiceScriptRuntime>();
  return env;
}

}  // namespace vesk
