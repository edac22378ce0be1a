#include "log.hpp"

#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "util/env.hpp"

namespace vesk::log {

namespace {

std::mutex mutex;
std::shared_ptr<spdlog::sinks::sink> shared_sink;  // guarded by mutex

std::shared_ptr<spdlog::sinks::sink> make_sink(const std::optional<std::string>& style) {
  auto mode = spdlog::color_mode::automatic;
  if (style == "always") mode = spdlog::color_mode::always;
  if (style == "never") mode = spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  sink->set_formatter(line_formatter());
  return sink;
}

}  // namespace

std::unique_ptr<spdlog::formatter> line_formatter() {
  // The literal "Z" is true only because the formatter is told to use UTC; the two belong
  // together.
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

void init(const std::optional<std::string>& filter, const std::optional<std::string>& style) {
  static std::once_flag once;
  std::call_once(once, [&] {
    {
      std::lock_guard lock(mutex);
      // A sink that an earlier `get` created stays, with automatic colours, so `style` counts only
      // when `init` comes first.
      if (!shared_sink) shared_sink = make_sink(style);
    }
    // The default goes in before the filter, so "vesk::window=debug" alone leaves the other
    // modules at info.
    spdlog::set_level(spdlog::level::info);
    if (filter && !filter->empty()) spdlog::cfg::helpers::load_levels(*filter);
  });
}

void init_from_env() { init(util::process_env("VESK_LOG"), util::process_env("VESK_LOG_STYLE")); }

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  // Held across lookup and registration: two threads asking for a new module would otherwise both
  // register it, and spdlog throws on a duplicate name.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(module)) return existing;
  if (!shared_sink) shared_sink = make_sink(std::nullopt);
  auto logger = std::make_shared<spdlog::logger>(module, shared_sink);
  spdlog::initialize_logger(logger);
  // initialize_logger installs the registry's formatter; the sink keeps ours.
  logger->set_formatter(line_formatter());
  return logger;
}

}  // namespace vesk::log
