// What the proxy core's configuration is rendered from besides the nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nodeapi/records.hpp"
#include "settings.hpp"

namespace vesk::mihomo_config {

// Borrows everything; the caller keeps the account and the settings alive
// for the rendering.
struct AccountConfigInput {
  std::string account_uuid;  // untrimmed; the password or user id of every entry
  const nodeapi::RealitySettings* reality_settings = nullptr;
  std::optional<std::string> selected_node_name;  // put first in "PROXY"
  std::optional<std::string> transport_path;
  std::optional<std::string> grpc_service_name;
  std::uint16_t mixed_port = 7890;
  bool tun_enabled = true;
  settings::ProxyMode proxy_mode = settings::ProxyMode::Split;
};

}  // namespace vesk::mihomo_config
