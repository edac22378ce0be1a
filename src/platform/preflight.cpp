#include "platform/preflight.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app.hpp"
#include "constants.hpp"
#include "mihomo_config/files.hpp"
#include "platform/accounts.hpp"
#include "util/command.hpp"
#include "util/fs.hpp"
#include "vpn_process/status.hpp"

namespace vesk::platform {

namespace {

// Two directories compared after resolving what exists of them, so a link
// on the way (the account's own) does not count as a difference.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a, ec_b;
  auto resolved_a = std::filesystem::weakly_canonical(a, ec_a);
  auto resolved_b = std::filesystem::weakly_canonical(b, ec_b);
  if (ec_a || ec_b) return a.lexically_normal() == b.lexically_normal();
  return resolved_a == resolved_b;
}

AppError config_refused(const std::string& message, const std::filesystem::path& path) {
  return app_error("MIHOMO_CONFIG_REFUSED", message, nlohmann::json{{"path", util::path_to_string(path)}});
}

}  // namespace

std::optional<std::filesystem::path> script_work_dir(const runtime::PrivilegedLayout& layout, uid_t uid) {
  auto home = user_home_of(uid);
  if (!home) return std::nullopt;
  // The home is absolute; only a layout under a root puts that root before
  // it. Joining an empty root with the home's relative part would give a
  // relative path, read against whatever the working directory is.
  const std::filesystem::path base = layout.system_root.empty() ? *home : layout.system_root / home->relative_path();
  return base / ".local" / "share" / constants::APP_IDENTIFIER / "mihomo";
}

Result<void> check_script_reads_work_dir(App& app) {
  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  auto expected = script_work_dir(app.env().privileged_layout, app.env().account_uid);
  if (expected && same_directory(work_dir, *expected)) return {};
  const std::string ours = util::path_to_string(work_dir.parent_path());
  const std::string theirs =
      expected ? util::path_to_string(expected->parent_path()) : std::string("(no home directory for this account)");
  return app_error("PRIVILEGED_DATA_DIR_MISMATCH",
                   fmt::format("The privileged runtime reads its configuration from {}, not from the application's "
                               "core directory {}",
                               theirs, ours),
                   nlohmann::json{{"dataDir", ours}, {"runtimeDataDir", theirs}});
}

Result<void> check_config_file(const std::filesystem::path& work_dir) {
  const auto path = work_dir / mihomo_config::ACTIVE_CONFIG_FILE;
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of
  // waiting for a writer; nothing is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int errnum = errno;
    AppError error = config_refused("The mihomo config file cannot be opened", path);
    (*error.details)["reason"] = util::os_error_text(errnum);
    return error;
  }
  struct stat info {};
  const bool stat_ok = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!stat_ok || !S_ISREG(info.st_mode)) return config_refused("The mihomo config file is not a regular file", path);
  if (static_cast<std::uintmax_t>(info.st_size) > MAX_CONFIG_BYTES) {
    return config_refused(fmt::format("The mihomo config file is larger than {} bytes", MAX_CONFIG_BYTES), path);
  }
  return {};
}

}  // namespace vesk::platform
