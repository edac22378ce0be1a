// The JSON stores in the application data directory: path resolution, whole
// reads and atomic writes. Records bring their own JSON forms; the store
// only moves bytes, and reports every fault without repairing anything.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "environment.hpp"
#include "json/record.hpp"
#include "result.hpp"

namespace vesk::store {

inline constexpr std::string_view CONFIG_FILE = "config.json";
inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view ACCOUNT_CACHE_FILE = "account-cache.json";

Result<std::filesystem::path> data_file_path(const Environment& env, std::string_view file);

// Removes the temporary files that writes of the three stores left behind
// when the process ended mid-write (".settings.json.<number>.tmp"); they can
// hold the account key. Run once at start-up, before anything writes; other
// files of the data directory are left alone, and faults are ignored.
void remove_leftover_temporaries(const Environment& env);

// {"path": path, "reason": reason} under the given code and message.
AppError store_error(std::string_view code, std::string_view message, const std::filesystem::path& path,
                     std::string_view reason);

namespace detail {
Result<std::optional<std::string>> read_text(const std::filesystem::path& path);
AppError invalid_json(const std::filesystem::path& path, std::string_view reason);
Result<void> write_text(const Environment& env, const std::filesystem::path& path,
                        const std::function<Expected<std::string, std::string>()>& serialize);
}  // namespace detail

// Nothing stored (no file), the record, or an error.
template <class T>
Result<std::optional<T>> read_json(const Environment& env, std::string_view file) {
  VESK_TRY(auto path, data_file_path(env, file));
  VESK_TRY(auto text, detail::read_text(path));
  if (!text) return std::optional<T>{};
  auto record = json::read<T>(*text);
  if (!record) return detail::invalid_json(path, record.error());
  return std::optional<T>(std::move(record).value());
}

// Replaces the file with the record, pretty printed in declaration order.
template <class T>
Result<void> write_json(const Environment& env, std::string_view file, const T& record) {
  VESK_TRY(auto path, data_file_path(env, file));
  if (env.store_write_fault) {
    if (auto reason = env.store_write_fault(file)) {
      return store_error("DATA_STORE_WRITE_FAILED", "Failed to persist application data", path, *reason);
    }
  }
  return detail::write_text(env, path, [&] { return json::pretty(json::to_ordered(record)); });
}

}  // namespace vesk::store
