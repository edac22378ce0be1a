// vesk_demo: the whole application, real window, page and tray, pointed at a
// fake account service on this machine and running the fake proxy core as the
// user instead of the real core as root, so it can be tried without an
// account or administrator rights.
//   vesk_demo SERVICE_BASE_URL CA_FILE WORK_DIR
// SERVICE_BASE_URL must be an https address on 127.0.0.1; CA_FILE is the
// certificate authority that service was signed with. Everything the
// application stores, and the stand-in system paths of the core, go under
// WORK_DIR.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "constants.hpp"
#include "environment.hpp"
#include "fake_runtime.hpp"
#include "lib.hpp"
#include "runtime/layout.hpp"
#include "test_environment.hpp"

namespace {

constexpr int USAGE = 2;

bool on_loopback(std::string_view url) {
  constexpr std::string_view prefix = "https://127.0.0.1:";
  return url.substr(0, prefix.size()) == prefix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !on_loopback(argv[1])) {
    std::fprintf(stderr, "usage: %s https://127.0.0.1:PORT/api CA_FILE WORK_DIR\n", argv[0]);
    return USAGE;
  }
  const std::filesystem::path work = std::filesystem::absolute(argv[3]);
  const std::filesystem::path data_dir = work / "data" / std::string(vesk::constants::APP_IDENTIFIER);

  // A control port the system picks, so the demonstration core never meets
  // another core's port.
  vesk::constants::ControlApiPort::prefer(0);

  auto runtime = std::make_shared<vesk::testing::FakeRuntime>();
  runtime->work_dir = data_dir / "mihomo";
  runtime->install_copies = true;  // the downloaded core is checked and installed as the script would

  // The production environment, but for where data, launch at login, the
  // account service and the privileged runtime live.
  vesk::Environment env = vesk::production_environment();
  env.data_dir = [data_dir]() -> vesk::Expected<std::filesystem::path, std::string> { return data_dir; };
  env.core_dir = [data_dir]() -> vesk::Expected<std::filesystem::path, std::string> { return data_dir / "mihomo"; };
  // Launch at login is kept in memory: a demonstration writes no autostart entry.
  env.launch_at_login = std::make_shared<vesk::testing::FakeLaunchAtLogin>();
  env.account_service_url = argv[1];
  env.http_extra_ca_file = std::filesystem::absolute(argv[2]);
  env.resource_dir = []() -> vesk::Expected<std::filesystem::path, std::string> {
    return std::string("the demonstration runs no service script");
  };
  env.privileged_layout = vesk::runtime::PrivilegedLayout::under_root(work / "sys");
  env.privileged_runtime = runtime;
  return vesk::run(std::move(env), std::string(vesk::constants::APP_IDENTIFIER) + ".demo");
}
