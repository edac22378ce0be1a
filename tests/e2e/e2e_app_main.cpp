// vesk_e2e_app: the whole application (its window, page and tray) with
// WebKitGTK's automation allowed, pointed at a fake account service and run
// against a privileged layout under a temporary root, for e2e_test.py to drive
// through WebKitWebDriver.
//   vesk_e2e_app --work DIR --service BASE_URL --ca CA_FILE
// Under DIR: root/ holds the privileged layout and the account's home with
// the application's data, config/ the launch-at-login entry, tmp/ the
// privileged set-up's staging directories. It writes its process id to
// DIR/app.pid at start and its exit status to DIR/app.exit at the end.
// Arguments it does not know are left alone (the driver may add its own).
//
// Built with VESK_E2E_PRODUCTION_LAYOUT (vesk_e2e_production_app, for
// production_layout_test.py) the environment is the production one but for
// the account service's URL and its test CA: the system's privileged paths,
// pkexec and sudo, the data directory, locale and autostart from the
// account's own environment. DIR then only receives app.pid and app.exit.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "constants.hpp"
#include "environment.hpp"
#include "lib.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/xdg.hpp"
#ifndef VESK_E2E_PRODUCTION_LAYOUT
#include "ports.hpp"
#endif

namespace {

#ifndef VESK_E2E_PRODUCTION_LAYOUT
std::optional<std::filesystem::path> home_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}
#endif

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> work, ca;
  std::optional<std::string> service;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--work") {
      work = argv[++i];
    } else if (name == "--service") {
      service = argv[++i];
    } else if (name == "--ca") {
      ca = argv[++i];
    }
  }
  if (!work || !service || !ca) {
    std::fprintf(stderr, "usage: %s --work DIR --service BASE_URL --ca CA_FILE\n", argv[0]);
    return 2;
  }
  write_file(*work / "app.pid", std::to_string(::getpid()));

  vesk::Environment env = vesk::production_environment();
#ifndef VESK_E2E_PRODUCTION_LAYOUT
  const auto home = home_of(::getuid());
  if (!home) {
    std::fprintf(stderr, "%s: no home directory for this account\n", argv[0]);
    return 2;
  }
  // The control API on a port no other test on the machine is handed.
  vesk::testing::prefer_unused_control_port();
  const auto root = *work / "root";
  env.privileged_layout = vesk::runtime::PrivilegedLayout::under_root(root);
  env.privileged_layout.temp_dir = *work / "tmp";
  std::filesystem::create_directories(env.privileged_layout.temp_dir);
  // Where the service script looks for the account's data: its home under the root.
  const auto data_dir = root / home->relative_path() / ".local" / "share" / vesk::constants::APP_IDENTIFIER;
  env.data_dir = [data_dir]() -> vesk::Expected<std::filesystem::path, std::string> { return data_dir; };
  env.core_dir = [data_dir]() -> vesk::Expected<std::filesystem::path, std::string> { return data_dir / "mihomo"; };
  const auto config_dir = *work / "config";
  env.launch_at_login = std::make_shared<vesk::platform::XdgAutostart>(
      [config_dir]() -> vesk::Expected<std::filesystem::path, std::string> { return config_dir; },
      std::string(vesk::constants::APP_IDENTIFIER), vesk::platform::current_executable());
  env.system_locale = [] { return std::optional<std::string>("en-US"); };
#endif
  env.account_service_url = *service;
  env.http_extra_ca_file = *ca;

  const int status = vesk::run(std::move(env));
  write_file(*work / "app.exit", std::to_string(status));
  return status;
}
