// The proxy core's work directory and its two configuration files: the
// active "config.yaml" the core starts with, and "config.pending.yaml",
// staged while the core runs and moved into place when it stops, so a
// running core never has its file replaced under it.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.hpp"

namespace vesk::mihomo_config {

inline constexpr std::string_view ACTIVE_CONFIG_FILE = "config.yaml";
inline constexpr std::string_view PENDING_CONFIG_FILE = "config.pending.yaml";

// Creates the directory with its parents and sets its mode to 0700.
Result<void> ensure_work_dir(const std::filesystem::path& work_dir);

// Replaces `file_name` in the work directory whole and atomically (mode
// 0600) and gives its path.
Result<std::filesystem::path> write_config_file(const std::filesystem::path& work_dir, std::string_view file_name,
                                                std::string_view text);

// Moves a staged file over the active one: true when there was one.
Result<bool> apply_pending_config(const std::filesystem::path& work_dir);

// Deletes a staged file; none is fine. Creates nothing.
Result<void> discard_pending_config(const std::filesystem::path& work_dir);

}  // namespace vesk::mihomo_config
