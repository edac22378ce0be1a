/*
 * Manages the configuration files in the core's work directory. A new configuration is written
 * whole, either to the active name or to the pending one; a pending file later replaces the active
 * one through `apply_pending_config` or is dropped by `discard_pending_config`. Failures share one
 * error code and differ in message and details, which name the path and the system's reason.
 */
#include "mihomo_config/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "util/command.hpp"
#include "util/fs.hpp"

namespace vesk::mihomo_config {

namespace {

AppError write_failed(std::string_view message, nlohmann::json details) {
  return app_error("MIHOMO_CONFIG_WRITE_FAILED", message, std::move(details));
}

nlohmann::json path_reason(const std::filesystem::path& path, std::string reason) {
  return {{"path", util::path_to_string(path)}, {"reason", std::move(reason)}};
}

nlohmann::json dir_reason(const std::filesystem::path& dir, std::string reason) {
  return {{"reason", std::move(reason)}, {"workDir", util::path_to_string(dir)}};
}

}  // namespace

// Can be called again at will: directories that exist are no error.
Result<void> ensure_work_dir(const std::filesystem::path& work_dir) {
  std::error_code ec;
  std::filesystem::create_directories(work_dir, ec);
  if (ec) {
    return unexpected(write_failed("Failed to create mihomo working directory",
                                   dir_reason(work_dir, util::os_error_text(ec.value()))));
  }
  // Runs on an existing directory too, so one with a wider mode is narrowed to its owner. Parents
  // created above keep their default mode.
  if (::chmod(work_dir.c_str(), 0700) != 0) {
    return unexpected(
        write_failed("Failed to secure mihomo working directory", dir_reason(work_dir, util::os_error_text(errno))));
  }
  return {};
}

Result<std::filesystem::path> write_config_file(const std::filesystem::path& work_dir, std::string_view file_name,
                                                std::string_view text) {
  VESK_TRY_VOID(ensure_work_dir(work_dir));
  auto target = work_dir / file_name;
  // The text goes through `atomic_write`, so the target holds either the old content or the new,
  // not a part of it.
  if (auto written = util::atomic_write(target, text); !written) {
    return unexpected(write_failed("Failed to write mihomo config file", path_reason(target, written.error())));
  }
  return target;
}

Result<bool> apply_pending_config(const std::filesystem::path& work_dir) {
  VESK_TRY_VOID(ensure_work_dir(work_dir));
  auto pending = work_dir / PENDING_CONFIG_FILE;
  auto active = work_dir / ACTIVE_CONFIG_FILE;
  struct stat info {};
  // With nothing staged the active file is left alone, and false tells the caller that the
  // configuration did not change.
  if (::stat(pending.c_str(), &info) != 0) return false;
  // Both names lie in one directory, so the rename stays on one file system and replaces the
  // active file in one step. If it fails, the pending file remains for another attempt.
  if (std::rename(pending.c_str(), active.c_str()) != 0) {
    return unexpected(
        write_failed("Failed to apply pending mihomo config file", path_reason(active, util::os_error_text(errno))));
  }
  return true;
}

Result<void> discard_pending_config(const std::filesystem::path& work_dir) {
  auto pending = work_dir / PENDING_CONFIG_FILE;
  // ENOENT covers a missing file as well as a missing work directory, so this needs no
  // `ensure_work_dir` first.
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) {
    return unexpected(
        write_failed("Failed to remove pending mihomo config file", path_reason(pending, util::os_error_text(errno))));
  }
  return {};
}

}  // namespace vesk::mihomo_config
