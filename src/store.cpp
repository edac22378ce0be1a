/*
 * Resolves store paths, reads and writes the stores' text, and clears temporaries left by
 * interrupted writes. The read_json and write_json templates find the path first, then hand over
 * to the functions in detail. Faults on those paths come back as AppError values that carry a
 * reason and, once a path is known, the path too.
 */
#include "store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/command.hpp"
#include "util/fs.hpp"

namespace vesk::store {

// `file` must be relative: joining an absolute path would drop the data directory from the result.
Result<std::filesystem::path> data_file_path(const Environment& env, std::string_view file) {
  auto dir = env.data_dir();
  if (!dir) {
    return app_error("APP_DATA_DIR_UNAVAILABLE", "Failed to resolve the application data directory",
                     nlohmann::json{{"reason", dir.error()}});
  }
  return *dir / file;
}

void remove_leftover_temporaries(const Environment& env) {
  auto dir = env.data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    for (std::string_view file : {CONFIG_FILE, SETTINGS_FILE, ACCOUNT_CACHE_FILE}) {
      // "." + file + "." + decimal number + ".tmp", as util::temporary_path_for names them.
      const std::string prefix = "." + std::string(file) + ".";
      // The strict size test demands at least one character between prefix and suffix. Without it
      // ".config.json..tmp" would leave an empty number, which all_of accepts.
      if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
      // For ".settings.json.42.tmp" the prefix has 15 characters and the name 21, so 21 - 15 - 4 =
      // 2 characters remain: "42".
      std::string_view number = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
      if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      std::error_code removed;
      std::filesystem::remove(entry.path(), removed);  // a link is removed, never followed
    }
  }
}

AppError store_error(std::string_view code, std::string_view message, const std::filesystem::path& path,
                     std::string_view reason) {
  return app_error(code, message,
                   nlohmann::json{{"path", util::path_to_string(path)}, {"reason", std::string(reason)}});
}

namespace detail {

// read_json takes an empty optional as nothing stored, so a failed read has to be an error;
// otherwise an unreadable store would pass for a missing one.
Result<std::optional<std::string>> read_text(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text)
    return store_error("DATA_STORE_READ_FAILED", "Failed to read persisted application data", path, text.error());
  return std::move(text).value();
}

AppError invalid_json(const std::filesystem::path& path, std::string_view reason) {
  return store_error("DATA_STORE_INVALID_JSON", "Persisted application data is not valid JSON", path, reason);
}

// Each step runs only if the one before it succeeded, and the target file is not touched until the
// last.
Result<void> write_text(const Environment& env, const std::filesystem::path& path,
                        const std::function<Expected<std::string, std::string>()>& serialize) {
  auto dir = path.parent_path();
  if (dir.empty() || !path.has_filename()) {
    return app_error("DATA_STORE_WRITE_FAILED", "Persisted application data path has no parent directory",
                     nlohmann::json{{"path", util::path_to_string(path)}});
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return store_error("DATA_STORE_WRITE_FAILED", "Failed to create the application data directory", dir,
                       util::os_error_text(ec.value()));
  }
  // Applied on each write, so a directory that already existed with wider permissions is also
  // narrowed to its owner.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return store_error("DATA_STORE_WRITE_FAILED", "Failed to secure the application data directory", dir,
                       util::os_error_text(errno));
  }
  // Serialised in full before the write starts, so a record that cannot be serialised leaves the
  // stored file as it was.
  auto text = serialize();
  if (!text)
    return store_error("DATA_STORE_SERIALIZE_FAILED", "Failed to serialize application data", path, text.error());
  auto written = util::atomic_write(path, *text, env.file_sync);
  if (!written)
    return store_error("DATA_STORE_WRITE_FAILED", "Failed to persist application data", path, written.error());
  return {};
}

}  // namespace detail

}  // namespace vesk::store
