// Taking over a running core that an earlier run of the application started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {
class App;
}

namespace vesk::control_api {

struct ControlEndpoint {
  std::uint16_t port = 0;
  std::string secret;
};

// The control API's port and secret as a configuration file names them:
// "external-controller" 127.0.0.1:PORT and "secret". None when the file is
// missing, unreadable or names something else.
std::optional<ControlEndpoint> read_control_endpoint(const std::filesystem::path& config_file);

// Points this process's control requests at the core running on the active
// configuration; changes nothing when that file names no usable endpoint.
void adopt_running_core_endpoint(App& app);

}  // namespace vesk::control_api
