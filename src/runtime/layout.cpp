#include "runtime/layout.hpp"

#include <sys/stat.h>

#include <string>

namespace vesk::runtime {

PrivilegedLayout PrivilegedLayout::production() {
  PrivilegedLayout layout;
  layout.libexec_dir = "/usr/local/libexec/vesk";
  layout.script = layout.libexec_dir / "vesk_service.sh";
  layout.state_dir = layout.libexec_dir;
  layout.sudoers_dir = "/etc/sudoers.d";
#ifdef __APPLE__
  layout.admin_group = "wheel";
#else
  layout.elevate = {"/usr/bin/pkexec"};
  layout.admin_group = "root";
#endif
  return layout;
}

PrivilegedLayout PrivilegedLayout::under_root(const std::filesystem::path& root) {
  // setup_helper is empty here and stays out of the loop, since joining it to the root would make
  // it non-empty. With root "/tmp/t" the script becomes
  // "/tmp/t/usr/local/libexec/vesk/vesk_service.sh".
  PrivilegedLayout layout = production();
  // Appending the absolute paths' relative parts keeps them inside `root`.
  for (auto* path : {&layout.libexec_dir, &layout.script, &layout.state_dir, &layout.sudoers_dir}) {
    *path = root / path->relative_path();
  }
  layout.elevate.clear();
  layout.system_root = root;
  return layout;
}

PrivilegedLayout PrivilegedLayout::packaged(const std::filesystem::path& root) {
  PrivilegedLayout layout = production();
  layout.libexec_dir = "/usr/libexec/vesk";
  layout.script = layout.libexec_dir / "vesk_service.sh";
  layout.setup_helper = layout.libexec_dir / "vesk-setup";
  layout.state_dir = "/var/lib/vesk";
  // With an empty root the loop would turn the absolute paths into relative ones, and the
  // elevation program would be lost.
  if (root.empty()) return layout;
  for (auto* path :
       {&layout.libexec_dir, &layout.script, &layout.setup_helper, &layout.state_dir, &layout.sudoers_dir}) {
    *path = root / path->relative_path();
  }
  layout.elevate.clear();
  layout.system_root = root;
  return layout;
}

namespace {

// A regular file (not a link) owned by root that only root may write.
bool root_owned_file(const std::filesystem::path& path) {
  struct stat info {};
  // lstat examines a link itself, which then fails S_ISREG. Mode 0755 passes, 0775 does not.
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

PrivilegedLayout layout_for_executable(const std::filesystem::path& executable) {
  PrivilegedLayout packaged_layout = PrivilegedLayout::packaged();
  if (executable.parent_path() == "/usr/bin" && root_owned_file(packaged_layout.setup_helper) &&
      root_owned_file(packaged_layout.script)) {
    return packaged_layout;
  }
  return PrivilegedLayout::production();
}

std::filesystem::path core_file(const PrivilegedLayout& layout, unsigned long uid) {
  return layout.state_dir / "cores" / std::to_string(uid) / "mihomo";
}

std::filesystem::path sudoers_file(const PrivilegedLayout& layout, unsigned long uid) {
  return layout.sudoers_dir / ("vesk-vpn-" + std::to_string(uid));
}

std::filesystem::path legacy_sudoers_file(const PrivilegedLayout& layout) { return layout.sudoers_dir / "vesk-vpn"; }

}  // namespace vesk::runtime
