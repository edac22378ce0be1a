// Built-in values of the application: its identifier and the account
// service's base URL, embedded from src/config/api.json at build time.
#pragma once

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

}  // namespace vesk::constants
