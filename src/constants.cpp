/*
 * Supplies the service base URL, parsed from the built-in text, and the control API's port and
 * secret, which share one holder behind a mutex. Port and secret are each made at their first read
 * and then kept, until an adoption overwrites both or a scope object puts back what it saved. The
 * preferred port is consulted only while no port is set, so setting it later has no effect on a
 * chosen one.
 */
#include "constants.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>

#include <atomic>

#include "control_api/endpoint.hpp"
#include "json/record.hpp"
#include "util/text.hpp"

namespace vesk::constants {

namespace {

struct ApiConfig {
  std::string api_url;
};

bool decode(const json::Value& v, ApiConfig& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "ApiConfig");
  r.required("apiUrl", out.api_url);
  return r.finish();
}

}  // namespace

Expected<std::string, std::string> parse_api_config(std::string_view text) {
  auto config = json::read<ApiConfig>(text);
  if (!config) return unexpected("src/config/api.json must contain a valid apiUrl: " + std::move(config).error());
  std::string url(util::trim(config->api_url));
  if (url.empty()) return unexpected(std::string("src/config/api.json apiUrl must not be empty"));
  return url;
}

const std::string& ApiUrl::get() const {
  // A throw in the initializer leaves the static unset, so the next call parses again and throws
  // again; after one success the parse is never repeated.
  static const std::string url = [] {
    auto parsed = parse_api_config(API_JSON);
    if (!parsed) throw std::logic_error(std::move(parsed).error());
    return std::move(parsed).value();
  }();
  return url;
}

namespace {

std::atomic<std::uint16_t> preferred_control_port{9090};

// Both values are made on their first read and then only read, except for
// one adoption; a mutex is plenty for the few control requests there are.
struct ControlEndpoint {
  std::mutex mutex;
  std::optional<std::uint16_t> port;
  std::optional<std::string> secret;
};

ControlEndpoint& control_endpoint() {
  static ControlEndpoint endpoint;
  return endpoint;
}

}  // namespace

void ControlApiPort::prefer(std::uint16_t port) { preferred_control_port.store(port); }

std::uint16_t ControlApiPort::get() const {
  auto& endpoint = control_endpoint();
  std::lock_guard lock(endpoint.mutex);
  // Choosing under the lock keeps two simultaneous first readers from ending up with different
  // ports.
  if (!endpoint.port) endpoint.port = control_api::choose_control_api_port(preferred_control_port.load());
  return *endpoint.port;
}

std::string ControlApiSecret::get() const {
  auto& endpoint = control_endpoint();
  std::lock_guard lock(endpoint.mutex);
  if (!endpoint.secret) endpoint.secret = control_api::generate_control_api_secret();
  // Returned as a copy, since an adoption may replace the stored string once the lock is released.
  return *endpoint.secret;
}

void adopt_control_endpoint(std::uint16_t port, std::string secret) {
  auto& endpoint = control_endpoint();
  std::lock_guard lock(endpoint.mutex);
  endpoint.port = port;
  endpoint.secret = std::move(secret);
}

ControlEndpointScope::ControlEndpointScope() {
  auto& endpoint = control_endpoint();
  std::lock_guard lock(endpoint.mutex);
  // An unset value is saved as unset, so after the restore the next read chooses afresh.
  port_ = endpoint.port;
  secret_ = endpoint.secret;
}

ControlEndpointScope::~ControlEndpointScope() {
  auto& endpoint = control_endpoint();
  std::lock_guard lock(endpoint.mutex);
  endpoint.port = port_;
  endpoint.secret = std::move(secret_);
}

}  // namespace vesk::constants
