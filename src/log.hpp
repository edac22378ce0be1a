// The process-wide logger. VESK_LOG holds the level filter ("info" when
// unset; "info,vesk::window=debug" sets one module's level), VESK_LOG_STYLE
// the colour style ("auto", "always", "never"). Each line carries a UTC
// RFC 3339 timestamp to the millisecond, the level and the module.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

namespace vesk::log {

// Configures logging once; later calls change nothing.
void init(const std::optional<std::string>& filter, const std::optional<std::string>& style);
// From the environment variables.
void init_from_env();

// The line layout: "2026-01-02T03:04:05.678Z info  vesk::store: message".
std::unique_ptr<spdlog::formatter> line_formatter();

// The logger of one module, such as "vesk::store".
std::shared_ptr<spdlog::logger> get(const std::string& module);

}  // namespace vesk::log
