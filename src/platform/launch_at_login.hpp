// Launch at login: whether the application starts at the user's next login.
// On Linux it is an XDG autostart entry naming the executable, without
// extra arguments.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "result.hpp"

namespace vesk::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Expected<bool, std::string> is_enabled() = 0;
  virtual Expected<void, std::string> enable() = 0;
  virtual Expected<void, std::string> disable() = 0;
};

// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop" (else ~/.config/...).
class XdgAutostart final : public LaunchAtLogin {
 public:
  using DirResolver = std::function<Expected<std::filesystem::path, std::string>()>;
  // `config_dir` resolves the user's configuration directory at every call.
  XdgAutostart(DirResolver config_dir, std::string identifier, std::filesystem::path executable);

  Expected<bool, std::string> is_enabled() override;
  Expected<void, std::string> enable() override;
  Expected<void, std::string> disable() override;

  // The desktop entry that enable() writes.
  Expected<std::string, std::string> entry_text() const;

 private:
  Expected<std::filesystem::path, std::string> entry_path() const;

  DirResolver config_dir_;
  std::string identifier_;
  std::filesystem::path executable_;
};

// Quotes an executable path for a desktop entry's Exec key.
Expected<std::string, std::string> desktop_exec_quote(const std::string& path);

}  // namespace vesk::platform
