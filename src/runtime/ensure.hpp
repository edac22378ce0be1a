// Keeping the installed proxy core exactly the one the account service names
// for this build: the installed file's SHA-256 against the expected digest,
// and when they differ an HTTPS download into the staging directory, its
// verification, a stop of the running core and the privileged installation,
// checked once more. Every step is reported as a RuntimeSnapshot through
// "runtime:onProgress".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "nodeapi/records.hpp"
#include "result.hpp"
#include "util/sha256.hpp"

namespace vesk {
class App;
}

namespace vesk::runtime {

// The largest core accepted, as announced and as received (inclusive).
inline constexpr std::uint64_t MAX_CORE_BYTES = 134217728;
// "runtimes" in the proxy core's work directory holds the staged core.
inline constexpr std::string_view STAGING_DIR = "runtimes";
inline constexpr std::string_view STAGED_CORE_FILE = "runtime.staged";

// "runtime:ensure": runs ensure_inner; on failure reports "error" with the
// error's message and returns the error unchanged.
Result<nlohmann::json> ensure(App& app, http::Client& client);

// The whole flow under runtime_ensure_lock, then vpn_lock: the skipped record
// {"reason": "key_missing", "state": "skipped"} without a stored key, else the
// ready record {"path", "sha256", "state": "ready", "target", "version"}.
Result<nlohmann::json> ensure_inner(App& app, http::Client& client);

// Downloads `artifact` to `staged`: streamed into the download file beside it
// (created 0600, exclusive, not following links), synced and renamed into
// place. Nothing is created unless the response's status, final URL and
// announced length pass.
Result<void> download_runtime(App& app, http::Client& client, const nodeapi::MihomoCoreArtifact& artifact,
                              const std::filesystem::path& staged);

// Stores the snapshot in runtime_snapshot (left as it was when the lock is
// broken) and sends it as "runtime:onProgress"; never fails.
void progress(App& app, std::string_view state, std::optional<std::uint8_t> percent, std::optional<std::string> detail);

// The file's SHA-256 (util/sha256.hpp): 64 lower-case hexadecimal digits,
// read in blocks; a final link is not followed.
using util::sha256_file;

// "runtime.staged" in the staging directory. The staging directory and the
// work directory above it are created when missing and kept at mode 0700;
// either one being anything but a directory (a link) fails.
Result<std::filesystem::path> staged_path(App& app);

// The download file of `staged`: its extension replaced by "part-" and this
// process's id.
std::filesystem::path download_path(const std::filesystem::path& staged);

// `code` and `message` with {"reason": the error's text}.
AppError runtime_error(std::string_view code, std::string_view message, const std::error_code& error);
AppError runtime_error(std::string_view code, std::string_view message, const http::Error& error);

// True when the path itself (a final link not followed) is a regular file;
// false for anything else and when it cannot be examined.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace vesk::runtime
