// The only client of the proxy core's control API on 127.0.0.1: the version
// probe, a group's selection, a group's latency test and the transfer
// totals. Requests carry the process's bearer secret, never go through a
// proxy and are never retried; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "result.hpp"

namespace vesk::control_api {

inline constexpr std::uint64_t VERSION_TIMEOUT_MS = 1500;
inline constexpr std::uint64_t SELECT_TIMEOUT_MS = 2500;
inline constexpr std::uint64_t DELAY_TIMEOUT_MS = 8000;
inline constexpr std::uint64_t TRAFFIC_TIMEOUT_MS = 1500;
// The core's own limit for one latency test, passed in the query.
inline constexpr std::uint64_t DELAY_TEST_TIMEOUT_MS = 5000;

// "Content-Type: application/json" first when a body is sent, then the
// bearer authorisation.
http::Headers control_headers(std::string_view secret, bool has_body);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as %XX (upper case).
std::string url_encode_path_segment(std::string_view text);

// "http://127.0.0.1:<port>".
std::string base_url();

// One request to `path` (starting with "/") under `timeout_ms`, failing
// with MIHOMO_CONTROL_TIMEOUT or MIHOMO_CONTROL_UNREACHABLE.
Result<http::Response> fetch_control_endpoint_with_secret(const http::Client& client, std::string_view method,
                                                          std::string_view path,
                                                          const std::optional<nlohmann::json>& body,
                                                          std::uint64_t timeout_ms, std::string_view secret);
// The same with the process's secret.
Result<http::Response> fetch_control_endpoint(const http::Client& client, std::string_view method,
                                              std::string_view path, const std::optional<nlohmann::json>& body,
                                              std::uint64_t timeout_ms);

// True for a 2xx answer to GET /version; false for anything else, never an error.
bool control_api_version_reachable(const http::Client& client);

// Makes `proxy` the member `group` uses.
Result<void> select_proxy(const http::Client& client, std::string_view group, std::string_view proxy);

// The core's latency test of `group`'s members against `probe_url`: its
// reply, unchanged (an object of member name to delay in ms).
Result<nlohmann::json> test_group_delay(const http::Client& client, std::string_view group, std::string_view probe_url);

struct Traffic {
  std::uint64_t upload_total = 0;
  std::uint64_t download_total = 0;

  bool operator==(const Traffic&) const = default;
};

// The transfer totals since the core started. A total that is missing or
// not a whole number from 0 to 2^64-1 reads as 0.
Result<Traffic> get_traffic(const http::Client& client);

// The totals out of a /connections reply; the reason when it is not JSON.
Expected<Traffic, std::string> read_traffic(std::string_view body);

}  // namespace vesk::control_api
