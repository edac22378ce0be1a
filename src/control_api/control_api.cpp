#include "control_api/control_api.hpp"

#include "constants.hpp"
#include "control_api/peer.hpp"
#include "http/request_json.hpp"
#include "json/value.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

namespace vesk::control_api {

namespace {

constexpr http::Failure kTimeout{"MIHOMO_CONTROL_TIMEOUT", "Timed out while talking to the mihomo control API"};
constexpr http::Failure kUnreachable{"MIHOMO_CONTROL_UNREACHABLE", "Cannot reach the mihomo control API"};

bool success(const http::Response& response) { return response.head.status >= 200 && response.head.status <= 299; }

// Error details are JSON, whose strings must be UTF-8, so a body with stray bytes is converted
// first.
std::string body_text(const http::Response& response) { return util::utf8_lossy(response.body); }

// A total counts only as a whole JSON number in the unsigned 64-bit range:
// the reader gives those, and only those, as UInt.
std::uint64_t total(const json::Value& value) { return value.kind() == json::Value::Kind::UInt ? value.as_uint() : 0; }

}  // namespace

http::Headers control_headers(std::string_view secret, bool has_body) {
  http::Headers headers;
  if (has_body) headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Authorization", "Bearer " + std::string(secret));
  return headers;
}

std::string url_encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      util::append_percent_escape(out, c);
    }
  }
  return out;
}

// Built anew for each request, so one sent after an adoption goes to the adopted port.
std::string base_url() { return "http://127.0.0.1:" + std::to_string(constants::CONTROL_API_PORT.get()); }

// The caller chooses the secret, but the port is still the process's current one.
Result<http::Response> fetch_control_endpoint_with_secret(const http::Client& client, std::string_view method,
                                                          std::string_view path,
                                                          const std::optional<nlohmann::json>& body,
                                                          std::uint64_t timeout_ms, std::string_view secret) {
  return http::request_json(client, method, base_url() + std::string(path), control_headers(secret, body.has_value()),
                            body, timeout_ms, kTimeout, kUnreachable, refuse_unless_core);
}

Result<http::Response> fetch_control_endpoint(const http::Client& client, std::string_view method,
                                              std::string_view path, const std::optional<nlohmann::json>& body,
                                              std::uint64_t timeout_ms) {
  std::string secret = constants::CONTROL_API_SECRET.get();
  return fetch_control_endpoint_with_secret(client, method, path, body, timeout_ms, secret);
}

// A transport failure and a status outside 200 to 299 both give false; the cause is dropped.
bool control_api_version_reachable(const http::Client& client) {
  auto response = fetch_control_endpoint(client, "GET", "/version", std::nullopt, VERSION_TIMEOUT_MS);
  return response && success(*response);
}

Result<void> select_proxy(const http::Client& client, std::string_view group, std::string_view proxy) {
  // The group is part of the path and needs escaping; the proxy name travels in the JSON body,
  // where the serializer quotes it.
  VESK_TRY(auto response, fetch_control_endpoint(client, "PUT", "/proxies/" + url_encode_path_segment(group),
                                                 nlohmann::json{{"name", proxy}}, SELECT_TIMEOUT_MS));
  if (success(response)) return {};
  return unexpected(app_error(
      "MIHOMO_SELECTOR_RESPONSE_ERROR", "mihomo proxy group selection failed",
      nlohmann::json{
          {"body", body_text(response)}, {"group", group}, {"outbound", proxy}, {"status", response.head.status}}));
}

Result<nlohmann::json> test_group_delay(const http::Client& client, std::string_view group,
                                        std::string_view probe_url) {
  // The probe URL is escaped whole, since an "&" of its own would otherwise start a new query
  // parameter. DELAY_TEST_TIMEOUT_MS is handed to the core, while DELAY_TIMEOUT_MS limits this
  // request; were the second the shorter, the request could end before the core reports slow
  // nodes.
  std::string path = "/group/" + url_encode_path_segment(group) + "/delay?url=" + url_encode_path_segment(probe_url) +
                     "&timeout=" + std::to_string(DELAY_TEST_TIMEOUT_MS);
  VESK_TRY(auto response, fetch_control_endpoint(client, "GET", path, std::nullopt, DELAY_TIMEOUT_MS));
  if (!success(response)) {
    return unexpected(
        app_error("MIHOMO_DELAY_RESPONSE_ERROR", "mihomo group latency test failed",
                  nlohmann::json{{"body", body_text(response)}, {"group", group}, {"status", response.head.status}}));
  }
  auto value = json::parse(response.body);
  if (!value) {
    return unexpected(app_error("MIHOMO_CONTROL_BAD_RESPONSE", "Failed to parse mihomo group latency response",
                                nlohmann::json{{"reason", value.error()}}));
  }
  return value->to_nlohmann();
}

Expected<Traffic, std::string> read_traffic(std::string_view body) {
  // Asked for once a second while the window shows the connection: only the
  // two totals are read, and the list of open connections beside them (long
  // while the user browses) is stepped over without being built.
  auto members = json::object_members(body);
  if (!members) {
    // The full parse tells two cases apart: broken JSON returns its error from here, while a valid
    // value that is not an object, such as [], goes on to zero totals.
    VESK_TRY(auto value, json::parse(body));  // the reader's fault, or no object: no totals
    (void)value;
    return Traffic{};
  }
  Traffic traffic;
  bool upload_seen = false;
  bool download_seen = false;
  // With uploadTotal given as 5 and then as 7, the backward walk meets 7 first and marks the key
  // as seen, so the 5 is skipped without being parsed.
  for (auto it = members->rbegin(); it != members->rend(); ++it) {  // of repeated keys the last counts
    bool* seen = it->first == "uploadTotal" ? &upload_seen : it->first == "downloadTotal" ? &download_seen : nullptr;
    if (seen == nullptr || *seen) continue;
    *seen = true;
    // Text that does not parse fails the whole read, but a valid value of another kind, such as
    // "7" in quotes or null, counts as 0. A total that is absent keeps its default.
    VESK_TRY(auto value, json::parse(it->second));
    (it->first == "uploadTotal" ? traffic.upload_total : traffic.download_total) = total(value);
  }
  return traffic;
}

Result<Traffic> get_traffic(const http::Client& client) {
  VESK_TRY(auto response, fetch_control_endpoint(client, "GET", "/connections", std::nullopt, TRAFFIC_TIMEOUT_MS));
  if (!success(response)) {
    // The details carry the status alone, unlike those of the selection and latency errors, which
    // include the body.
    return unexpected(app_error("MIHOMO_TRAFFIC_RESPONSE_ERROR", "mihomo traffic snapshot request failed",
                                nlohmann::json{{"status", response.head.status}}));
  }
  auto traffic = read_traffic(response.body);
  if (!traffic) {
    return unexpected(app_error("MIHOMO_CONTROL_BAD_RESPONSE", "Failed to parse mihomo /connections response",
                                nlohmann::json{{"reason", traffic.error()}}));
  }
  return *traffic;
}

}  // namespace vesk::control_api
