// Built-in values of the application: its identifier and the account
// service's base URL, embedded from src/config/api.json at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vesk::constants {

// The reverse-domain identifier that names the data directory and the
// autostart entry.
inline constexpr std::string_view APP_IDENTIFIER = "app.vesk.client";

// The text of src/config/api.json as it was built in.
extern const std::string_view API_JSON;

// Reads the service configuration: the trimmed "apiUrl", or the message
// that a broken built-in file stops its first reader with.
Expected<std::string, std::string> parse_api_config(std::string_view text);

// The account service's base URL, read from the built-in file on first use
// and constant afterwards. A broken file makes every read throw
// std::logic_error with parse_api_config's message.
class ApiUrl {
 public:
  const std::string& get() const;
};
inline constexpr ApiUrl API_URL{};

// The port of the proxy core's control API on 127.0.0.1: 9090 when it is
// free at the first read, else one the system assigns; fixed afterwards,
// unless a running core started by an earlier process is adopted (see
// adopt_control_endpoint). Thread-safe.
class ControlApiPort {
 public:
  std::uint16_t get() const;
  // Tests only, before the first read: the port tried first (0 skips straight
  // to a system-assigned port, so parallel test processes never share one).
  static void prefer(std::uint16_t port);
};
inline constexpr ControlApiPort CONTROL_API_PORT{};

// The control API's bearer secret, made from the system's entropy at the
// first read and fixed afterwards. It lives only in memory and in the core's
// configuration file; it is never logged and never put into error details.
class ControlApiSecret {
 public:
  std::string get() const;
};
inline constexpr ControlApiSecret CONTROL_API_SECRET{};

// Takes over the port and secret of a core that an earlier run of the
// application started and that is still running, so this process can steer
// it; later configurations carry the same values.
void adopt_control_endpoint(std::uint16_t port, std::string secret);

// Tests only: keeps the port and secret as they stand (chosen or not yet) and
// puts them back when it ends, so what a test adopted ends with the test.
class ControlEndpointScope {
 public:
  ControlEndpointScope();
  ~ControlEndpointScope();
  ControlEndpointScope(const ControlEndpointScope&) = delete;
  ControlEndpointScope& operator=(const ControlEndpointScope&) = delete;

 private:
  std::optional<std::uint16_t> port_;
  std::optional<std::string> secret_;
};

}  // namespace vesk::constants
