/*
 * Keeps the stored connection status and traffic totals in step, and decides where the core works
 * and whether its file may run. Both setters go through reset_traffic, which updates the traffic
 * snapshot under its own lock. The later functions turn each failure into an error code with
 * details for the caller.
 */
#include "vpn_process/status.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app.hpp"
#include "util/command.hpp"
#include "util/fs.hpp"
#include "util/time.hpp"

namespace vesk::vpn_process {

namespace {

void reset_totals(state::TrafficSnapshot& traffic) {
  traffic.upload_total = 0;
  traffic.download_total = 0;
  traffic.updated_at_ms = now_ms_u64();
}

}  // namespace

void reset_traffic(state::BridgeState& state) { (void)state.traffic_snapshot.with(reset_totals); }

void set_vpn_status(state::BridgeState& state, state::VpnState status, std::optional<std::string> detail) {
  using state::VpnState;
  (void)state.vpn_status.with([&](state::VpnStatusSnapshot& stored) {
    stored.state = status;
    stored.detail = std::move(detail);
    // Returning here skips the reset below, which keeps the totals. Storing Connected again stamps
    // a new time.
    if (status == VpnState::Connected) {
      stored.connected_at_ms = now_ms_u64();
      return;
    }
    // Other states leave the stored time as it was, although their totals are still reset.
    if (status == VpnState::Disconnected || status == VpnState::Error) stored.connected_at_ms.reset();
    // Taken while the status lock is held; nothing takes them the other way.
    reset_traffic(state);
  });
}

void set_runtime_flags(state::BridgeState& state, bool active) {
  state.runtime_active.exchange(active);
  if (!active) reset_traffic(state);
}

Result<std::filesystem::path> mihomo_work_dir(App& app) {
  // The core directory lookup is optional. When it is set, its failure is final: the data
  // directory is not tried instead.
  if (app.env().core_dir) {
    auto dir = app.env().core_dir();
    if (dir) return *dir;
    return unexpected(app_error("MIHOMO_WORK_DIR_UNAVAILABLE", "Failed to resolve app data directory for mihomo",
                                nlohmann::json{{"reason", dir.error()}}));
  }
  auto data = app.env().data_dir();
  if (!data) {
    return unexpected(app_error("MIHOMO_WORK_DIR_UNAVAILABLE", "Failed to resolve app data directory for mihomo",
                                nlohmann::json{{"reason", data.error()}}));
  }
  return *data / "mihomo";
}

Result<std::filesystem::path> ensure_runtime_binary_staged(const runtime::PrivilegedLayout& layout, uid_t uid) {
  const auto path = runtime::core_file(layout, uid);
  const std::string text = util::path_to_string(path);
  struct stat entry {};
  // lstat looks at the entry itself, so a link is refused even if it leads to a regular file; it
  // gets the same error as a missing one.
  if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
    return unexpected(app_error("MIHOMO_BINARY_NOT_FOUND", "mihomo binary not found for this platform",
                                nlohmann::json{{"path", text}}));
  }
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    return unexpected(app_error("MIHOMO_BINARY_UNTRUSTED", "Failed to inspect mihomo binary",
                                nlohmann::json{{"path", text}, {"reason", util::os_error_text(errno)}}));
  }
  // Octal 022 is the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and
  // is refused.
  if ((target.st_mode & 022) != 0) {
    return unexpected(app_error("MIHOMO_BINARY_UNTRUSTED", "The mihomo binary is writable by non-owner users",
                                nlohmann::json{{"path", text}}));
  }
  // The core runs as root: a file its owner may rewrite is as good as that
  // owner's code, so only root may own it.
  if (target.st_uid != 0) {
    return unexpected(
        app_error("MIHOMO_BINARY_UNTRUSTED", "The mihomo binary is not owned by root", nlohmann::json{{"path", text}}));
  }
  return path;
}

Result<std::filesystem::path> ensure_runtime_binary_staged(App& app) {
  return ensure_runtime_binary_staged(app.env().privileged_layout, app.env().account_uid);
}

}  // namespace vesk::vpn_process
