#include "runtime/layout.hpp"

namespace vesk::runtime {

PrivilegedLayout PrivilegedLayout::production() {
  PrivilegedLayout layout;
  layout.libexec_dir = "/usr/local/libexec/vesk";
  layout.script = layout.libexec_dir / "vesk_service.sh";
  layout.core = layout.libexec_dir / "mihomo";
  layout.sudoers_dir = "/etc/sudoers.d";
  layout.sudoers_file = layout.sudoers_dir / "vesk-vpn";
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
  for (auto* path : {&layout.libexec_dir, &layout.script, &layout.core, &layout.sudoers_dir, &layout.sudoers_file}) {
    *path = root / path->relative_path();
  }
  layout.elevate.clear();
  layout.system_root = root;
  return layout;
}

}  // namespace vesk::runtime
