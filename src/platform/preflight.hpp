// The checks before a privileged start or install that run nothing: the
// script must read the application's core directory, and the configuration
// it hands the core must be a regular file of bounded size.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "result.hpp"
#include "runtime/layout.hpp"

namespace vesk {
class App;
}

namespace vesk::platform {

// The "mihomo" directory the script reads for the account with user id
// `uid`, always absolute: the account's home from the account database (under
// the layout's system root when it has one), then
// ".local/share/<identifier>/mihomo". None without a home.
std::optional<std::filesystem::path> script_work_dir(const runtime::PrivilegedLayout& layout, uid_t uid);

// Fails with PRIVILEGED_DATA_DIR_MISMATCH, naming both directories, when the
// application's "mihomo" directory is not the one the script reads for the
// environment's account.
Result<void> check_script_reads_work_dir(App& app);

// The largest config.yaml a start hands to the core.
inline constexpr std::uintmax_t MAX_CONFIG_BYTES = 16u * 1024 * 1024;
// MIHOMO_CONFIG_REFUSED when "config.yaml" in `work_dir` is not a regular
// file of at most MAX_CONFIG_BYTES. Looks without reading and without
// waiting: a FIFO or a device is refused, never opened for reading.
Result<void> check_config_file(const std::filesystem::path& work_dir);

}  // namespace vesk::platform
