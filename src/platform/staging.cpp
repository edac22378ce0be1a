#include "platform/staging.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app.hpp"
#include "runtime/setup_chain.hpp"
#include "util/command.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace vesk::platform {

namespace {

AppError bootstrap_error(std::string_view message, nlohmann::json details) {
  return app_error("SUDO_PROMPT_BOOTSTRAP_FAILED", message, std::move(details));
}

// A fresh directory "<base>/vesk-vpn-XXXXXX" of mode 0700, owned by the user.
// A name made from the clock could be taken in advance by another local
// account on a shared temporary directory and filled with its own files;
// mkdtemp only ever creates a new directory.
Result<std::filesystem::path> make_staging_dir(const runtime::PrivilegedLayout& layout) {
  std::error_code ec;
  std::filesystem::path base = layout.temp_dir;
  if (base.empty()) base = std::filesystem::temp_directory_path(ec);
  std::string pattern = util::path_to_string(base / "vesk-vpn-XXXXXX");
  auto failed = [&](int errnum) {
    return bootstrap_error(util::platform_message("Failed to prepare ", " privileged bootstrap temp directory"),
                           {{"path", pattern}, {"reason", util::os_error_text(errnum)}});
  };
  if (ec) return failed(ec.value());
  std::filesystem::create_directories(base, ec);
  std::string buffer = (base / "vesk-vpn-XXXXXX").native();
  if (::mkdtemp(buffer.data()) == nullptr) return failed(errno);
  return std::filesystem::path(buffer);
}

}  // namespace

Result<std::filesystem::path> find_shipped_script(App& app) {
  auto not_found = [] {
    return app_error("MAC_RUNTIME_SCRIPT_NOT_FOUND", util::platform_message("Cannot locate ", " runtime setup script"));
  };
  if (!app.env().resource_dir) return not_found();
  auto dir = app.env().resource_dir();
  if (!dir) return not_found();
  for (const auto& candidate :
       {*dir / "linux" / "scripts" / "vesk_service.sh", *dir / "resources" / "linux" / "scripts" / "vesk_service.sh"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return not_found();
}

void StagingDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

Result<StagedScript> stage_script(const runtime::PrivilegedLayout& layout, const std::filesystem::path& shipped) {
  VESK_TRY(std::filesystem::path staging_path, make_staging_dir(layout));
  StagedScript staged{StagingDir(staging_path), staging_path / "vesk_service.sh", {}};
  auto stage_failed = [&](const std::string& reason) {
    return bootstrap_error(
        util::platform_message("Failed to stage ", " privileged helper"),
        {{"path", util::path_to_string(staged.path)}, {"reason", reason}, {"source", util::path_to_string(shipped)}});
  };
  auto read = util::read_file(shipped);
  if (!read) return stage_failed(read.error());
  if (!*read) return stage_failed(util::os_error_text(ENOENT));
  const std::string& script = **read;
  if (script.size() > runtime::MAX_SCRIPT_BYTES) {
    return stage_failed(fmt::format("larger than {} bytes", runtime::MAX_SCRIPT_BYTES));
  }
  if (auto written = util::atomic_write(staged.path, script); !written) return stage_failed(written.error());
  staged.sha256 = util::sha256_hex(script);
  return staged;
}

}  // namespace vesk::platform
