/*
 * Recovers the control API's port and secret from the active YAML configuration and makes them
 * this process's own, so that later requests reach the core already running on it. Reading is
 * strict: text of another shape gives no endpoint, and the values in force then stay.
 */
#include "control_api/adopt.hpp"

#include <charconv>
#include <exception>

#include <yaml-cpp/yaml.h>

#include "app.hpp"
#include "constants.hpp"
#include "log.hpp"
#include "mihomo_config/files.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "vpn_process/status.hpp"

namespace vesk::control_api {

std::optional<ControlEndpoint> read_control_endpoint(const std::filesystem::path& config_file) {
  auto text = util::read_file(config_file);
  if (!text || !*text) return std::nullopt;
  try {
    YAML::Node document = YAML::Load(**text);
    if (!document.IsMap()) return std::nullopt;
    auto controller = document["external-controller"];
    auto secret = document["secret"];
    // A missing key gives an undefined node, which is not a scalar, so it is refused here as well.
    if (!controller.IsScalar() || !secret.IsScalar()) return std::nullopt;
    std::string address = controller.Scalar();
    constexpr std::string_view kLoopback = "127.0.0.1:";
    if (!address.starts_with(kLoopback)) return std::nullopt;
    std::string_view digits = std::string_view(address).substr(kLoopback.size());
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Parsing "9090x" yields 9090 but stops before the "x", which the end check catches. The range
    // check makes the cast to 16 bits below lossless.
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    std::string value = secret.Scalar();
    // The secret is later sent in an Authorization header, where a line break would split the
    // header.
    if (value.empty() || util::has_control_character(value)) return std::nullopt;
    return ControlEndpoint{static_cast<std::uint16_t>(port), std::move(value)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void adopt_running_core_endpoint(App& app) {
  auto work_dir = vpn_process::mihomo_work_dir(app);
  if (!work_dir) return;
  auto endpoint = read_control_endpoint(*work_dir / mihomo_config::ACTIVE_CONFIG_FILE);
  if (!endpoint) return;
  // These reads choose a port and secret if none are set yet; the adoption below then replaces
  // them.
  if (endpoint->port == constants::CONTROL_API_PORT.get() && endpoint->secret == constants::CONTROL_API_SECRET.get()) {
    return;
  }
  constants::adopt_control_endpoint(endpoint->port, std::move(endpoint->secret));
  log::get("vesk::control_api")->info("[mihomo] Adopted the running core's control API on port {}", endpoint->port);
}

}  // namespace vesk::control_api
