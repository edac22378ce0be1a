// Everything that differs between the running application and a test: where
// the data directory is, the launch-at-login facility, the system locale,
// the clock, the account service's base URL, the HTTP client's test-only
// trust anchor, the resource directory, the process runner, the
// privileged runtime with its layout, and the syncs of the store's writes.
// Start-up builds the production value; tests build their own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_at_login.hpp"
#include "platform/process.hpp"
#include "result.hpp"
#include "runtime/layout.hpp"
#include "runtime/privileged.hpp"
#include "tasks/clock.hpp"
#include "util/fs.hpp"

namespace vesk {

struct Environment {
  // The per-user application data directory, resolved afresh at every call,
  // or the reason it cannot be resolved.
  std::function<Expected<std::filesystem::path, std::string>()> data_dir;
  // The proxy core's work directory, resolved afresh at every call, or the
  // reason it cannot be resolved; unset: "mihomo" in the data directory.
  // In production it is the one the privileged script reads (see
  // core_dir_of_home), whatever XDG_DATA_HOME says.
  std::function<Expected<std::filesystem::path, std::string>()> core_dir;
  std::shared_ptr<platform::LaunchAtLogin> launch_at_login;
  // The operating system's locale identifier, when it has one.
  std::function<std::optional<std::string>()> system_locale;
  // The clock every sleep and time-out runs on.
  std::shared_ptr<tasks::Clock> clock;
  // The account service's base URL (https); every account request goes there.
  std::string account_service_url;
  // A certificate authority the HTTP client trusts besides the system's;
  // only tests set it.
  std::optional<std::filesystem::path> http_extra_ca_file;
  // The application's resource directory (the shipped service script lives
  // under it), or the reason it cannot be resolved.
  std::function<Expected<std::filesystem::path, std::string>()> resource_dir;
  // The directory of the web extension WebKit loads into the window's web
  // processes; none when empty.
  std::filesystem::path web_extension_dir;
  // Runs outside programs.
  std::shared_ptr<platform::ProcessRunner> process_runner;
  // The fixed system paths and programs of the privileged runtime.
  runtime::PrivilegedLayout privileged_layout;
  // The account the proxy core runs as and the sudoers rule names: the
  // application's real user id in production.
  uid_t account_uid = ::getuid();
  // Starts, stops, probes and installs the proxy core as root.
  std::shared_ptr<runtime::PrivilegedRuntime> privileged_runtime;
  // One limit on the whole download of the proxy core, body included.
  std::chrono::milliseconds core_download_time_limit{std::chrono::seconds(600)};
  // Tests only: a reason for a store file name ("settings.json") makes the
  // write of that file fail with it, as a full or read-only disk would.
  std::function<std::optional<std::string>(std::string_view file)> store_write_fault;
  // The syncs of every store write; tests record them.
  util::FileSync file_sync = util::system_file_sync();
};

Environment production_environment();

// The proxy core's work directory of the account whose home, from the
// account database, is `home`: "<home>/.local/share/<identifier>/mihomo".
// The privileged script trusts no caller's environment and reads the core's
// files there, so it does not follow XDG_DATA_HOME (the stores do).
std::filesystem::path core_dir_of_home(const std::filesystem::path& home);

}  // namespace vesk
