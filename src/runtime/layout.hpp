// Every fixed path and program of the privileged runtime in one value: the
// system's in production, a temporary root in tests, so no test touches the
// machine's /etc/sudoers.d or /usr/local/libexec.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::runtime {

struct PrivilegedLayout {
  std::filesystem::path libexec_dir;  // /usr/local/libexec/vesk
  std::filesystem::path script;       // .../vesk_service.sh
  // Root-owned: each account's core and the run directory (the libexec
  // directory itself, /var/lib/vesk when packaged).
  std::filesystem::path state_dir;
  std::filesystem::path sudoers_dir;  // /etc/sudoers.d
  // The package's own root-owned set-up helper ("<prefix>/libexec/vesk/
  // vesk-setup"), run through the elevation program with the action: it
  // writes the account's fragment and runs the installed script. Empty for
  // a build run from its build tree, whose set-up stages the shipped script
  // and runs a chain that installs it.
  std::filesystem::path setup_helper;
  std::string sudo = "/usr/bin/sudo";
  std::string bash = "/bin/bash";
  std::string osascript = "/usr/bin/osascript";
  std::string install = "/usr/bin/install";
  std::string visudo = "/usr/sbin/visudo";
  std::string mktemp = "/usr/bin/mktemp";
  // The program and arguments that run the set-up's chain as root on Linux
  // ("/usr/bin/pkexec"); empty in tests, which already run as root.
  std::vector<std::string> elevate;
  std::string admin_group;  // "root" on Linux, "wheel" on macOS
  // Where the set-up's staging directory is made; empty means the system's
  // temporary directory at the time of the call.
  std::filesystem::path temp_dir;
  // The directory the script's paths hang under: empty in production, the
  // temporary root in tests (the script puts it before the account's home).
  std::filesystem::path system_root;
  // How long a `sudo -n` action may run before it is ended.
  std::chrono::milliseconds noninteractive_deadline{30000};

  // The system's paths.
  static PrivilegedLayout production();
  // The same paths under `root` (programs unchanged, no elevation).
  static PrivilegedLayout under_root(const std::filesystem::path& root);
  // An installed package's: script and helper in /usr/libexec/vesk (root's
  // already), the core and the run directory in /var/lib/vesk, under `root`
  // when it is not empty (then with no elevation, as under_root).
  static PrivilegedLayout packaged(const std::filesystem::path& root = {});
};

// The packaged layout when this executable is the package's: it lies in
// /usr/bin and the package's helper and script are root-owned regular files
// no one else may write; else the production layout.
PrivilegedLayout layout_for_executable(const std::filesystem::path& executable);

// The core of the account with user id `uid`, which only an install that
// account's administrator approved writes: "cores/UID/mihomo" in the state
// directory. No account runs another's core.
std::filesystem::path core_file(const PrivilegedLayout& layout, unsigned long uid);

// The sudoers fragment of the account with user id `uid`: "vesk-vpn-UID" in
// the sudoers directory, one per account (sudo skips names with a dot or a
// trailing "~", so the name has neither).
std::filesystem::path sudoers_file(const PrivilegedLayout& layout, unsigned long uid);
// The single fragment earlier versions installed for one account; a set-up
// removes it when it names the same account.
std::filesystem::path legacy_sudoers_file(const PrivilegedLayout& layout);

}  // namespace vesk::runtime
