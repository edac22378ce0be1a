#include "runtime/layout.hpp"

#include <string>

namespace vesk::runtime {

PrivilegedLayout PrivilegedLayout::production() {
  PrivilegedLayout layout;
  layout.libexec_dir = "/usr/local/libexec/vesk";
  layout.script = layout.libexec_dir / "vesk_service.sh";
  layout.core = layout.libexec_dir / "mihomo";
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
  PrivilegedLayout layout = production();
  // Appending the absolute paths' relative parts keeps them inside `root`.
  for (auto* path : {&layout.libexec_dir, &layout.script, &layout.core, &layout.sudoers_dir}) {
    *path = root / path->relative_path();
  }
  layout.elevate.clear();
  layout.system_root = root;
  return layout;
}

std::filesystem::path sudoers_file(const PrivilegedLayout& layout, unsigned long uid) {
  return layout.sudoers_dir / ("vesk-vpn-" + std::to_string(uid));
}

std::filesystem::path legacy_sudoers_file(const PrivilegedLayout& layout) { return layout.sudoers_dir / "vesk-vpn"; }

}  // namespace vesk::runtime
