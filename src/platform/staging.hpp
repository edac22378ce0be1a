// Staging the service script for a set-up: the shipped script found in the
// resource directory and copied, with the account's rights, into a fresh
// directory of its own that goes away whichever way the set-up ends.
#pragma once

#include <filesystem>
#include <string>

#include "result.hpp"
#include "runtime/layout.hpp"

namespace vesk {
class App;
}

namespace vesk::platform {

// The shipped script: "linux/scripts/vesk_service.sh" in the resource
// directory, else "resources/linux/scripts/vesk_service.sh" there; else
// MAC_RUNTIME_SCRIPT_NOT_FOUND.
Result<std::filesystem::path> find_shipped_script(App& app);

// A directory removed with everything in it when this goes away, or
// earlier through remove().
class StagingDir {
 public:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  std::filesystem::path path_;
};

// A staged copy of the shipped script.
struct StagedScript {
  StagingDir dir;
  std::filesystem::path path;  // "vesk_service.sh" in `dir`
  // Of the bytes read from the shipped script, not of the staged file,
  // which the account's other processes could change before it is hashed.
  std::string sha256;
};

// Copies `shipped` (at most runtime::MAX_SCRIPT_BYTES) into a fresh
// directory "<temp>/vesk-vpn-XXXXXX" of mode 0700 in the layout's temporary
// directory; SUDO_PROMPT_BOOTSTRAP_FAILED when it cannot.
Result<StagedScript> stage_script(const runtime::PrivilegedLayout& layout, const std::filesystem::path& shipped);

}  // namespace vesk::platform
