#include "runtime/ensure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "app.hpp"
#include "commands/events.hpp"
#include "config_store.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "nodeapi/protocol.hpp"
#include "nodeapi/targets.hpp"
#include "runtime/privileged.hpp"
#include "util/command.hpp"
#include "util/curl_url.hpp"
#include "util/fd.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "vpn_process/status.hpp"

namespace vesk::runtime {

namespace {

using nlohmann::json;

constexpr std::string_view STORAGE_FAILED = "MIHOMO_RUNTIME_STORAGE_FAILED";
constexpr std::string_view DOWNLOAD_FAILED = "MIHOMO_RUNTIME_DOWNLOAD_FAILED";
constexpr std::string_view SIZE_INVALID = "MIHOMO_RUNTIME_SIZE_INVALID";
constexpr std::string_view VERIFY_FAILED = "MIHOMO_RUNTIME_VERIFY_FAILED";

// Reads errno, so it must run before any other call that could overwrite it.
std::error_code last_os_error() { return {errno, std::system_category()}; }

json or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

AppError digest_mismatch(std::string_view message, const std::string& actual, const std::string& expected) {
  return app_error(VERIFY_FAILED, message, json{{"actual", actual}, {"expected", expected}});
}

// The reply for a core whose installed file has the artifact's digest; `version` is null when the
// artifact names none.
json ready_record(const std::filesystem::path& core, const nodeapi::MihomoCoreArtifact& artifact) {
  return json{{"path", util::path_to_string(core)},
              {"sha256", artifact.sha256},
              {"state", "ready"},
              {"target", std::string(nodeapi::CORE_TARGET)},
              {"version", or_null(artifact.version)}};
}

// Ignores a missing file and every other failure alike.
void remove_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

// The scheme of `url` in lower case, or none when it does not parse.
std::optional<std::string> scheme_of(const std::string& url) {
  util::CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = util::url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return util::ascii_lower(*scheme);
}

// The stages of one download, shared with the HTTP client's callbacks.
class Download {
 public:
  Download(App& app, const nodeapi::MihomoCoreArtifact& artifact, std::filesystem::path part)
      : app_(app), artifact_(artifact), part_(std::move(part)) {}

  // Nothing exists on disk until the head passed every check.
  Result<void> accept_head(const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      return unexpected(
          app_error(DOWNLOAD_FAILED, "The mihomo core download returned an error", json{{"status", head.status}}));
    }
    // This looks at the address reached after redirects. One that does not parse yields no scheme,
    // compares unequal and is refused too.
    if (scheme_of(head.final_url) != "https") return unexpected(insecure_redirect());
    // A missing length passes here, because `accept_piece` counts the bytes that really arrive; a
    // stated length of zero is refused.
    if (head.content_length && (*head.content_length == 0 || *head.content_length > MAX_CORE_BYTES)) {
      return unexpected(
          app_error(SIZE_INVALID, "The mihomo core download size is invalid", json{{"size", *head.content_length}}));
    }
    // O_EXCL fails on an existing name, so a leftover part file has to go first. O_EXCL and
    // O_NOFOLLOW together ensure that the file opened is a new one, readable and writable by its
    // owner alone.
    remove_quietly(part_);
    int fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return unexpected(
          runtime_error(STORAGE_FAILED, "Failed to create the mihomo runtime download file", last_os_error()));
    }
    file_.reset(fd);
    return {};
  }

  Result<void> accept_piece(std::string_view piece) {
    received_ = piece.size() > std::numeric_limits<std::uint64_t>::max() - received_
                    ? std::numeric_limits<std::uint64_t>::max()
                    : received_ + piece.size();
    if (received_ > MAX_CORE_BYTES) {
      return unexpected(
          app_error(SIZE_INVALID, "The mihomo core download is too large", json{{"maxBytes", MAX_CORE_BYTES}}));
    }
    if (auto written = util::write_all(file_.get(), piece); !written) {
      return unexpected(runtime_error(STORAGE_FAILED, "Failed to write the mihomo runtime download", written.error()));
    }
    std::optional<std::uint8_t> percent;
    if (artifact_.size && *artifact_.size > 0) {
      // received_ is at most MAX_CORE_BYTES here, so the product fits.
      percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(99, received_ * 100 / *artifact_.size));
    }
    progress(app_, "downloading", percent, std::nullopt);
    return {};
  }

  Result<void> finish() {
    // Syncing comes before closing because it needs the open descriptor. If it fails, the file
    // stays open and `discard` closes it; if closing fails, the descriptor is already given up and
    // is not closed again.
    if (::fsync(file_.get()) != 0 || file_.close() != 0) {
      return unexpected(runtime_error(STORAGE_FAILED, "Failed to flush the mihomo runtime download", last_os_error()));
    }
    return {};
  }

  // True from a successful `accept_head` until `finish` or `discard` closes the file, so it must
  // be asked before either of them.
  bool created() const { return file_.open(); }

  // A failure after the file was created leaves no file behind.
  AppError discard(AppError error) {
    file_.reset(-1);
    remove_quietly(part_);
    return error;
  }

  static AppError insecure_redirect() {
    return app_error(DOWNLOAD_FAILED, "The mihomo core download was redirected to an insecure URL");
  }

 private:
  App& app_;
  const nodeapi::MihomoCoreArtifact& artifact_;
  std::filesystem::path part_;
  util::FileDescriptor file_;
  std::uint64_t received_ = 0;
};

}  // namespace

AppError runtime_error(std::string_view code, std::string_view message, const std::error_code& error) {
  // Only these two categories carry errno numbers that `os_error_text` can be given; an error of
  // another category supplies its own message.
  bool os = error.category() == std::system_category() || error.category() == std::generic_category();
  return app_error(code, message, json{{"reason", os ? util::os_error_text(error.value()) : error.message()}});
}

AppError runtime_error(std::string_view code, std::string_view message, const http::Error& error) {
  return app_error(code, message, json{{"reason", error.message}});
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat entry {};
  // lstat does not follow symbolic links, so a link to a regular file gives false, as does a
  // missing path.
  return ::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

// Replaces the extension with the process id: for process 4321, "x.bin" becomes "x.part-4321". The
// file stays in the staged file's directory, so the later rename does not cross file systems.
std::filesystem::path download_path(const std::filesystem::path& staged) {
  auto part = staged;
  part.replace_extension("part-" + std::to_string(::getpid()));
  return part;
}

// Creates the staging directory below the work directory and returns the staged file's path; the
// file itself need not exist yet.
Result<std::filesystem::path> staged_path(App& app) {
  VESK_TRY(auto work_dir, vpn_process::mihomo_work_dir(app));
  const auto dir = work_dir / STAGING_DIR;
  auto failed = [](const std::error_code& ec) {
    return unexpected(runtime_error(STORAGE_FAILED, "Failed to prepare mihomo runtime storage", ec));
  };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failed(ec);
  // Only the user may see or swap the files the installation copies as root.
  for (const auto& d : {work_dir, dir}) {
    struct stat entry {};
    // `create_directories` accepts a symbolic link to a directory, but lstat sees the link itself
    // and the next check refuses it. This precedes chmod, which would follow the link and change
    // its target.
    if (::lstat(d.c_str(), &entry) != 0) return failed(last_os_error());
    if (!S_ISDIR(entry.st_mode)) return failed(std::error_code(ENOTDIR, std::system_category()));
    if (::chmod(d.c_str(), 0700) != 0) return failed(last_os_error());
  }
  return dir / STAGED_CORE_FILE;
}

// Stores the snapshot first, then emits it as JSON. Nothing is returned: a failure to serialize or
// emit is only logged at debug level, so it cannot stop the installation.
void progress(App& app, std::string_view state, std::optional<std::uint8_t> percent,
              std::optional<std::string> detail) {
  state::RuntimeSnapshot snapshot{std::string(state), percent, std::move(detail)};
  (void)app.state().runtime_snapshot.set(snapshot);
  auto logger = log::get("vesk::runtime");
  std::string payload;
  // `dump` throws when a string is not valid UTF-8, which a `detail` taken from an error message
  // might not be.
  try {
    payload = vesk::json::to_ordered(snapshot).dump();
  } catch (const nlohmann::json::exception& e) {
    logger->debug("[runtime] Failed to emit runtime progress: {}", e.what());
    return;
  }
  if (auto sent = app.shell().emit(commands::EVENT_RUNTIME_PROGRESS, payload); !sent) {
    logger->debug("[runtime] Failed to emit runtime progress: {}", sent.error());
  }
}

// Leaves the complete but still unverified file at `staged`; the caller must check its digest
// before using it. The directory must already exist, see `staged_path`. On failure the part file
// is removed.
Result<void> download_runtime(App& app, http::Client& client, const nodeapi::MihomoCoreArtifact& artifact,
                              const std::filesystem::path& staged) {
  const auto part = download_path(staged);
  Download download(app, artifact, part);
  std::optional<AppError> refused;  // why a callback ended the exchange

  http::Request request;
  request.url = artifact.url;
  request.timeout = app.env().core_download_time_limit;
  // A redirect to anything but https is refused before it is requested.
  request.redirects = http::RedirectPolicy::HttpsOnly;
  // Quitting ends a download in flight: the exit must not wait for it.
  request.cancelled = [&app] { return app.state().quitting.load(); };
  // The callbacks signal a refusal by returning false and leave the reason in `refused`. They
  // borrow this function's locals, so they must not be called after it returns.
  request.on_head = [&](const http::ResponseHead& head) {
    auto accepted = download.accept_head(head);
    if (!accepted) refused = std::move(accepted).error();
    return !refused;
  };
  request.on_body = [&](std::string_view piece) {
    auto accepted = download.accept_piece(piece);
    if (!accepted) refused = std::move(accepted).error();
    return !refused;
  };

  auto sent = client.send(request);
  if (!sent) {
    // The body had begun exactly when the download file exists.
    const bool reading = download.created();
    // The most specific cause wins: a callback's own refusal, then an insecure redirect, then the
    // client's error, worded by whether the body had begun.
    AppError error = [&] {
      if (refused) return std::move(*refused);
      if (sent.error().kind == http::ErrorKind::InsecureRedirect) return Download::insecure_redirect();
      if (reading) return runtime_error(DOWNLOAD_FAILED, "Failed while reading the mihomo core download", sent.error());
      return runtime_error(DOWNLOAD_FAILED, "Failed to download the mihomo core", sent.error());
    }();
    return unexpected(reading ? download.discard(std::move(error)) : std::move(error));
  }
  // A response the client completed without handing on its head.
  if (!download.created()) VESK_TRY_VOID(download.accept_head(sent->head));
  if (auto flushed = download.finish(); !flushed) return unexpected(download.discard(std::move(flushed).error()));

  remove_quietly(staged);
  if (std::rename(part.c_str(), staged.c_str()) != 0) {
    // The error is taken before the clean-up, whose unlink could change errno.
    auto error = runtime_error(STORAGE_FAILED, "Failed to stage the mihomo runtime", last_os_error());
    remove_quietly(part);
    return unexpected(std::move(error));
  }
  return {};
}

Result<nlohmann::json> ensure_inner(App& app, http::Client& client) {
  auto& state = app.state();
  // Both locks stay held until return, download included. Other code that needs both must take
  // them in this order, or the two sides can block each other.
  auto ensure_guard = state.runtime_ensure_lock.lock();
  auto vpn_guard = state.vpn_lock.lock();

  VESK_TRY(auto key, config_store::get_key(app.env()));
  // Having no key is a normal outcome, not an error: the caller gets a "skipped" record and
  // nothing is fetched.
  if (!key) {
    progress(app, "skipped", std::nullopt, std::nullopt);
    return json{{"reason", "key_missing"}, {"state", "skipped"}};
  }

  progress(app, "checking", std::nullopt, std::nullopt);
  VESK_TRY(auto targets, nodeapi::fetch_mihomo_core_targets(client, nodeapi::endpoint_of(app.env()), *key));
  VESK_TRY(auto artifact, targets.for_target(nodeapi::CORE_TARGET));

  const auto core = core_file(app.env().privileged_layout, app.env().account_uid);
  std::optional<std::string> installed;
  if (runtime::is_regular_file(core)) {
    // A core that cannot be hashed is treated like a missing one, which leads to a fresh download
    // rather than an error.
    if (auto digest = sha256_file(core)) installed = std::move(digest).value();
  }
  // An empty optional equals no string, so a missing core never passes for an up-to-date one.
  if (installed == artifact.sha256) {
    progress(app, "ready", std::uint8_t{100}, artifact.version);
    return ready_record(core, artifact);
  }

  progress(app, installed ? "updating" : "downloading", std::uint8_t{0}, artifact.version);
  VESK_TRY(auto staged, staged_path(app));
  VESK_TRY_VOID(download_runtime(app, client, artifact, staged));

  progress(app, "verifying", std::nullopt, std::nullopt);
  // Checked before the running core is stopped, so a damaged download leaves the installed core
  // and a running connection as they were.
  auto digest = sha256_file(staged);
  if (!digest) {
    auto error = runtime_error(VERIFY_FAILED, "Failed to calculate the mihomo core checksum", digest.error());
    remove_quietly(staged);
    return unexpected(std::move(error));
  }
  if (*digest != artifact.sha256) {
    remove_quietly(staged);
    return unexpected(digest_mismatch("The mihomo core checksum does not match", *digest, artifact.sha256));
  }

  progress(app, "installing", std::nullopt, artifact.version);
  auto& runtime = *app.env().privileged_runtime;
  // The file a running core was started from is about to be replaced.
  if (state.runtime_active.load() || installed) {
    // A readable installed core is reason enough to stop, even when `runtime_active` is false. The
    // status is read after the stop, so what is emitted is the state stored by then.
    VESK_TRY_VOID(runtime.stop(app));
    if (auto stored = state.vpn_status.get()) commands::emit_vpn_status(app, *stored);
  }
  auto installation = runtime.install(app, artifact.sha256);
  // The staged copy goes whether or not the installation succeeded, which is why the result is
  // examined only afterwards.
  remove_quietly(staged);
  if (!installation) return unexpected(std::move(installation).error());

  // A successful return from `install` is not enough: "ready" is reported only once the file at
  // its final place has the expected digest.
  auto now_installed = sha256_file(core);
  if (!now_installed) {
    return unexpected(
        runtime_error(VERIFY_FAILED, "Failed to verify the installed mihomo core", now_installed.error()));
  }
  if (*now_installed != artifact.sha256) {
    return unexpected(
        digest_mismatch("The installed mihomo core checksum does not match", *now_installed, artifact.sha256));
  }
  progress(app, "ready", std::uint8_t{100}, artifact.version);
  return ready_record(core, artifact);
}

// Runs `ensure_inner` and reports the "error" state in one place, so that the early returns in
// there need not. The result is passed on unchanged.
Result<nlohmann::json> ensure(App& app, http::Client& client) {
  auto outcome = ensure_inner(app, client);
  if (!outcome) progress(app, "error", std::nullopt, outcome.error().message);
  return outcome;
}

}  // namespace vesk::runtime
