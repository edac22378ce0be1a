/*
 * Builds JSON replies for the scripted account service and puts the application's state in place
 * around it. AccountApp points the application's HTTP client and service URL at the fake service,
 * then feeds it from two sides: replies scripted on the service, and store files written straight
 * to disk. ServedCore takes the same node JSON through parsing, rendering and writing before it
 * starts the core on the resulting file. Setup failures in both constructors are thrown as
 * std::runtime_error.
 */
#include "account_app.hpp"

#include <stdexcept>

#include "http/client.hpp"
#include "json/record.hpp"
#include "mihomo_config/document.hpp"
#include "mihomo_config/files.hpp"
#include "nodeapi/records.hpp"
#include "vpn_process/status.hpp"

namespace vesk::testing {

using nlohmann::json;

// Nodes differ only in id, name and the pro flag; address, port and TLS are the same for each.
json service_node(std::int64_t id, const std::string& name, bool pro_only) {
  return json{{"node_id", id},    {"node_name", name}, {"node_type", "vless"}, {"connect_add", "h.example"},
              {"node_port", 443}, {"tls", "tls"},      {"pro_node", pro_only}};
}

json service_account(const std::vector<json>& nodes, bool pro, int enable, const std::string& uuid) {
  return json{{"uuid", uuid},
              {"enable", enable},
              {"pro", pro},
              {"traffic", {{"used", 1}, {"total", 0}, {"remaining", 0}}},
              {"nodes", nodes}};
}

// `service` and `a` are members, so both exist before this body reads the CA file and base URL.
AccountApp::AccountApp() {
  auto made = http::Client::create(http::ClientOptions{.extra_ca_file = service.tls().ca_file});
  if (!made) throw std::runtime_error(made.error());
  a.app->state().http_client = std::move(made).value();
  a.app->env().account_service_url = service.base_url();
}

void AccountApp::serve_account(const json& account) { service.script("info", ScriptedReply::json(account.dump())); }

std::vector<std::string> AccountApp::queries() const {
  std::vector<std::string> out;
  for (const auto& request : service.requests()) out.push_back(request.raw_query);
  return out;
}

void AccountApp::store_key(const std::string& key) {
  write_text(a.t.file("config.json"), json{{"accountKey", key}}.dump());
}

void AccountApp::store_cache(const json& account) { write_text(a.t.file("account-cache.json"), account.dump()); }

// The text is written as given, so a test can also store malformed JSON.
void AccountApp::store_settings(const std::string& text) { write_text(a.t.file("settings.json"), text); }

// Checking existence first tells a missing file from an empty one.
std::optional<std::string> AccountApp::file_text(const std::string& name) const {
  if (!std::filesystem::exists(a.t.file(name))) return std::nullopt;
  return read_text(a.t.file(name));
}

// The runtime flag is set to true whichever state is passed.
void AccountApp::set_status(state::VpnState state) {
  vpn_process::set_runtime_flags(a.app->state(), true);
  vpn_process::set_vpn_status(a.app->state(), state);
}

ServedCore::ServedCore(const std::vector<json>& nodes) {
  std::vector<nodeapi::NodeDto> read;
  for (const auto& node : nodes) {
    // Goes through text and the record reader, so a node that does not parse throws here, before
    // rendering.
    auto dto = vesk::json::read<nodeapi::NodeDto>(node.dump());
    if (!dto) throw std::runtime_error(dto.error());
    read.push_back(std::move(dto).value());
  }
  mihomo_config::AccountConfigInput input;
  // Matches the default uuid of service_account; another uuid passed there does not reach this
  // configuration.
  input.account_uuid = "u-1";
  auto text = mihomo_config::render_account_config(read, input);
  if (!text) throw std::runtime_error(text.error().message);
  auto written = mihomo_config::write_config_file(dir_.path(), mihomo_config::ACTIVE_CONFIG_FILE, *text);
  if (!written) throw std::runtime_error(written.error().message);
  // `dir_` is declared before `core_`, so it is destroyed after it and the directory outlasts the
  // core.
  core_.start(dir_.path(), *written);
}

// Blocks for up to ten seconds.
bool ServedCore::ready() { return core_.wait_ready(std::chrono::seconds(10)); }

}  // namespace vesk::testing
