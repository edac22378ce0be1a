/*
 * Turns one node record into one proxy entry for the core, or into nothing when the node can't be
 * used. `render_proxy_entry` checks name, server and port, writes the common keys and lets
 * `add_type_keys` add those of the node's type; TLS, REALITY and transport keys come from helpers
 * that several types share. Text fields mostly pass through `present`, which treats missing and
 * blank alike. The account UUID serves as user id or password, and `taken` carries the names used
 * so far from node to node.
 */
#include "mihomo_config/proxies.hpp"

#include <array>
#include <charconv>

#include "mihomo_config/names.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vesk::mihomo_config {

namespace {

using nlohmann::json;

constexpr std::string_view kVisionFlow = "xtls-rprx-vision";
constexpr std::string_view kFingerprint = "chrome";

bool blank(const std::optional<std::string>& value) { return !present(value).has_value(); }

// Digits only, after at most one "+", at most 65535.
std::optional<std::uint16_t> parse_port_number(std::string_view text) {
  // "+443" gives 443, while a lone "+" leaves nothing and is refused. Zero does parse, so callers
  // must exclude it.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `value` stays far below the 32-bit limit however long the text
    // is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Uniform on [low, high] without modulo bias.
std::uint16_t draw_port(std::uint16_t low, std::uint16_t high) {
  // The range includes both ends, hence the + 1; `low` must not exceed `high`, which the caller
  // ensures. For 20000 to 20009 the span is 10.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - low + 1;
  // The largest multiple of `span` that fits. Draws at or above it are repeated, as they would
  // favour the low ports; with a span of 10, a draw of 27 gives offset 7 and port 20007.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t draw = 0;
  do {
    draw = util::random_u64();
  } while (draw >= limit);
  return static_cast<std::uint16_t>(low + draw % span);
}

bool is_reality(const std::optional<std::string>& tls) {
  return tls && tls->size() == 7 && util::ascii_lower(*tls) == "reality";
}

// The first entry of `list` that is not blank, trimmed.
std::optional<std::string> first_present(const std::vector<std::string>& list) {
  for (const auto& item : list) {
    auto trimmed = util::trim(item);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string path_or_root(const AccountConfigInput& input) { return present(input.transport_path).value_or("/"); }

// A missing or unlisted network adds no keys, and the node is still rendered. For "ws" and "h2"
// the server name also becomes the HTTP host, each in the shape its options expect: a header for
// one, a list for the other.
void add_transport(json& entry, const AccountConfigInput& input, const nodeapi::NodeDto& node) {
  auto network = present(node.network);
  if (!network) return;
  auto sni = present(node.sni_host);
  if (*network == "ws") {
    json opts = json::object({{"path", path_or_root(input)}});
    if (sni) opts["headers"] = json::object({{"Host", *sni}});
    entry["network"] = "ws";
    entry["ws-opts"] = std::move(opts);
  } else if (*network == "h2") {
    json opts = json::object({{"path", path_or_root(input)}});
    if (sni) opts["host"] = json::array({*sni});
    entry["network"] = "h2";
    entry["h2-opts"] = std::move(opts);
  } else if (*network == "grpc") {
    auto service = present(input.grpc_service_name);
    // The service name falls back to the transport path, then to an empty string.
    if (!service) service = present(input.transport_path);
    entry["network"] = "grpc";
    entry["grpc-opts"] = json::object({{"grpc-service-name", service.value_or("")}});
  } else if (*network == "tcp") {
    entry["network"] = "tcp";
  }
}

// "tls" true and the server name, for the types that name it "servername".
void add_tls_servername(json& entry, const nodeapi::NodeDto& node) {
  // Without a TLS setting the server name is left out as well.
  if (blank(node.tls)) return;
  entry["tls"] = true;
  optional_string_field(entry, "servername", node.sni_host);
}

// The REALITY form of a "vless" entry. The node's `method` holds the public key here, and without
// one the node is dropped.
bool add_reality(json& entry, const AccountConfigInput& input, const nodeapi::NodeDto& node) {
  auto public_key = present(node.method);
  if (!public_key) return false;
  string_field(entry, "uuid", input.account_uuid);
  entry["udp"] = true;
  entry["tls"] = true;
  if (node.network && *node.network == "tcp") string_field(entry, "flow", kVisionFlow);
  string_field(entry, "client-fingerprint", kFingerprint);

  auto server_name = present(node.sni_host);
  // The node's own server name wins; the account's list is only a fallback, and its first usable
  // entry is taken.
  if (!server_name && input.reality_settings) server_name = first_present(input.reality_settings->server_names);
  if (server_name) entry["servername"] = *server_name;

  json opts = json::object({{"public-key", *public_key}});
  if (input.reality_settings) {
    // The key is omitted when the account has no usable short id.
    if (auto short_id = first_present(input.reality_settings->short_ids)) opts["short-id"] = *short_id;
  }
  entry["reality-opts"] = std::move(opts);
  if (present(node.network) == "tcp") entry["network"] = "tcp";
  return true;
}

// The keys of the node's type; false when the type is unknown or the node
// lacks what its type needs.
bool add_type_keys(json& entry, std::string_view type, const AccountConfigInput& input, const nodeapi::NodeDto& node) {
  const std::string& uuid = input.account_uuid;
  if (type == "ss") {
    auto method = present(node.method);
    // The Shadowsocks 2022 ciphers need a base64 key of a fixed length, which an account UUID used
    // as the password is not.
    if (!method || method->starts_with("2022")) return false;
    entry["cipher"] = *method;
    add_password_and_udp(entry, uuid);
  } else if (type == "vmess") {
    string_field(entry, "uuid", uuid);
    entry["alterId"] = node.alter_id;
    string_field(entry, "cipher", "auto");
    entry["udp"] = true;
    add_tls_servername(entry, node);
    add_transport(entry, input, node);
  } else if (type == "vless") {
    // REALITY returns early because it writes its own TLS and network keys; the ordinary helpers
    // must not run on top of them.
    if (is_reality(node.tls)) return add_reality(entry, input, node);
    string_field(entry, "uuid", uuid);
    entry["udp"] = true;
    add_tls_servername(entry, node);
    add_transport(entry, input, node);
  } else if (type == "trojan") {
    add_password_and_udp(entry, uuid);
    optional_string_field(entry, "sni", node.sni_host);
    add_transport(entry, input, node);
  } else if (type == "anytls") {
    string_field(entry, "client-fingerprint", kFingerprint);
    add_password_and_udp(entry, uuid);
    optional_string_field(entry, "sni", node.sni_host);
    entry["alpn"] = json::array({"h2", "http/1.1"});
  } else if (type == "tuic") {
    string_field(entry, "uuid", uuid);
    string_field(entry, "password", uuid);
    entry["congestion-controller"] = present(node.encryption).value_or("bbr");
    string_field(entry, "udp-relay-mode", "native");
    entry["alpn"] = json::array({"h3"});
    optional_string_field(entry, "sni", node.sni_host);
  } else if (type == "hysteria2") {
    add_password_and_udp(entry, uuid);
    if (auto obfs = present(node.encryption)) {
      string_field(entry, "obfs", "salamander");
      entry["obfs-password"] = *obfs;
    }
    optional_string_field(entry, "sni", node.sni_host);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// `connect_port` may hold one port or a range such as "20000-20009", from which a port is drawn
// anew on each call, so two renderings of one node can differ. Blank or malformed text falls back
// to `node_port`.
std::uint16_t choose_port(const std::optional<std::string>& connect_port, std::uint16_t node_port) {
  auto text = present(connect_port);
  if (!text) return node_port;
  std::string_view value = *text;
  if (auto dash = value.find('-'); dash != std::string_view::npos) {
    auto low = parse_port_number(value.substr(0, dash));
    auto high = parse_port_number(value.substr(dash + 1));
    // A reversed range, a zero start or an open end such as "20000-" gives `node_port`.
    if (low && high && *low >= 1 && *low <= *high) return draw_port(*low, *high);
    return node_port;
  }
  auto port = parse_port_number(value);
  return port && *port != 0 ? *port : node_port;
}

void string_field(json& entry, std::string_view key, std::string_view value) {
  entry[std::string(key)] = std::string(value);
}

void add_password_and_udp(json& entry, std::string_view password) {
  string_field(entry, "password", password);
  entry["udp"] = true;
}

// Leaves the key out when the value is blank, so the core sees no empty string.
void optional_string_field(json& entry, std::string_view key, const std::optional<std::string>& value) {
  if (auto trimmed = present(value)) entry[std::string(key)] = std::move(*trimmed);
}

// The trimmed text, or nothing when it is missing or only white space.
std::optional<std::string> present(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto trimmed = util::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::pair<std::string, json>> render_proxy_entry(const AccountConfigInput& input, TakenNames& taken,
                                                               const nodeapi::NodeDto& node) {
  std::string name(util::trim(node.node_name));
  // A node named like one of the core's own groups or outbounds would make
  // the groups' members ambiguous; the core refuses such a configuration.
  if (name.empty() || is_reserved_name(name)) return std::nullopt;
  std::string type = util::ascii_lower(util::trim(node.node_type));
  std::string server(util::trim(node.connect_add));
  // A zero `node_port` drops the node even when `connect_port` is set, so the fallback of
  // `choose_port` is a usable port.
  if (server.empty() || node.node_port == 0) return std::nullopt;

  json entry = json::object();
  entry["name"] = name;
  entry["type"] = type;
  entry["server"] = std::move(server);
  entry["port"] = choose_port(node.connect_port, node.node_port);
  if (!add_type_keys(entry, type, input, node)) return std::nullopt;

  // The name is claimed last, once the entry is complete, so a node that fails earlier doesn't
  // block a later one of the same name. Of two usable nodes with one name, the first wins.
  if (!taken.insert(name).second) return std::nullopt;
  return std::pair{std::move(name), std::move(entry)};
}

}  // namespace vesk::mihomo_config
