/*
 * Checks how one node of an account becomes a proxy entry and how the entry's port is chosen. A
 * case is a JSON patch over a base node: the patched text is read into a NodeDto, the account's
 * side is put in an input, and the renderer gets both with the set of names already taken. The
 * result is a name with its entry, compared with a whole expected tree, or nothing. Where calls
 * share that set, the earlier node keeps a name. The port rule is tested apart, by a table and by
 * repeated draws.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "mihomo_config/proxies.hpp"
#include "printable.hpp"

namespace vesk::mihomo_config {
namespace {

using nlohmann::json;

// A node as the account service sends it: a usable vmess node unless the
// case changes it; a null member removes the key.
nodeapi::NodeDto node(const json& changes) {
  json base{
      {"node_id", 1}, {"node_name", "n"}, {"node_type", "vmess"}, {"connect_add", "h.example"}, {"node_port", 443}};
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      base.erase(key);
    } else {
      base[key] = value;
    }
  }
  // Dumping and reading back sends the case through the typed reader, so a patch of the wrong type
  // is reported on the next line with the reader's own reason.
  auto read = vesk::json::read<nodeapi::NodeDto>(base.dump());
  EXPECT_TRUE(read) << read.error();
  // ASSERT_TRUE needs a void function, so a failed read is recorded above and an empty node is
  // returned to let the caller run on.
  return read ? std::move(read).value() : nodeapi::NodeDto{};
}

constexpr std::string_view kUuid = " uuid-1 ";  // written untrimmed

struct Account {
  std::optional<std::string> path;
  std::optional<std::string> grpc;
  std::optional<nodeapi::RealitySettings> reality;
};

AccountConfigInput input_for(const Account& account) {
  AccountConfigInput input;
  input.account_uuid = std::string(kUuid);
  input.transport_path = account.path;
  input.grpc_service_name = account.grpc;
  // Points into the caller's Account, which must therefore outlive the input whenever reality is
  // set. The names test passes a temporary, which works because its reality is empty and the
  // pointer is null.
  input.reality_settings = account.reality ? &*account.reality : nullptr;
  return input;
}

// The four common keys of an entry named "n" at h.example:443.
json entry(const json& keys, std::string type) {
  json out{{"name", "n"}, {"type", std::move(type)}, {"server", "h.example"}, {"port", 443}};
  // update() replaces keys that are already there, so a case can override a common one: the
  // connect_port case passes port 8443 and gets it in place of 443.
  out.update(keys);
  return out;
}

// One row of the table. The label also becomes the test's name once its other characters are
// replaced by underscores, so two labels must still differ after that. The node is a patch for
// node(), not a full node.
struct EntryCase {
  std::string label;
  json node;
  Account account;
  json expected;  // null: the node gives nothing
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.label; }

class ProxyEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ProxyEntryTest, RendersTheEntryOfItsType) {
  const auto& c = GetParam();
  Account account = c.account;
  auto input = input_for(account);
  TakenNames taken;
  auto rendered = render_proxy_entry(input, taken, node(c.node));
  // No entry also means no claim on the name: the set must stay empty, or a later node with the
  // same name would be dropped for nothing.
  if (c.expected.is_null()) {
    EXPECT_FALSE(rendered) << rendered->second.dump();
    EXPECT_TRUE(taken.empty());
    return;
  }
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->first, c.expected["name"].get<std::string>());
  // JSON objects compare by content, so an extra or missing key fails, but the order of keys is
  // not checked here.
  EXPECT_EQ(rendered->second, c.expected) << rendered->second.dump();
  EXPECT_TRUE(taken.contains(rendered->first));
}

// Both lists show that the first text that is not blank is taken, and trimmed: the first list
// gives the servername "sni.from.account", passing over " " and leaving "second" unused, and the
// second list gives the short-id "ab12".
const nodeapi::RealitySettings kReality{std::nullopt, {" ", " sni.from.account ", "second"}, {"", " ab12 "}};

// The node type is trimmed and its case ignored, so " VMess " is vmess, but tls is not trimmed: "
// reality" gives ordinary tls without reality-opts. The flow key needs a network of exactly "tcp";
// " tcp" still yields the network key, but no flow. A ws network adds options to plain vmess and
// nothing to ss, anytls or a reality node. Fallbacks are fixed too: a missing ws path becomes "/",
// a missing congestion controller "bbr", and grpc with neither service name nor path gets an empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Types, ProxyEntryTest,
    ::testing::Values(
        EntryCase{"ss",
                  {{"node_type", "ss"}, {"method", " aes-256-gcm "}, {"network", "ws"}},
                  {},
                  entry({{"cipher", "aes-256-gcm"}, {"password", kUuid}, {"udp", true}}, "ss")},
        EntryCase{"ss with a 2022 method", {{"node_type", "ss"}, {"method", " 2022-blake3-aes-128-gcm"}}, {}, nullptr},
        EntryCase{"ss with 2022 later in the method",
                  {{"node_type", "ss"}, {"method", "aes-2022"}},
                  {},
                  entry({{"cipher", "aes-2022"}, {"password", kUuid}, {"udp", true}}, "ss")},
        EntryCase{"ss without a method", {{"node_type", "ss"}, {"method", "  "}}, {}, nullptr},
        EntryCase{"vmess plain, type in capitals with blanks",
                  {{"node_type", " VMess "}, {"alter_id", 2}},
                  {},
                  entry({{"uuid", kUuid}, {"alterId", 2}, {"cipher", "auto"}, {"udp", true}}, "vmess")},
        EntryCase{"vmess over tls and ws with host",
                  {{"tls", "tls"}, {"sni_host", " cdn.example "}, {"network", "ws"}},
                  {" /ray ", std::nullopt, std::nullopt},
                  entry({{"uuid", kUuid},
                         {"alterId", 0},
                         {"cipher", "auto"},
                         {"udp", true},
                         {"tls", true},
                         {"servername", "cdn.example"},
                         {"network", "ws"},
                         {"ws-opts", {{"path", "/ray"}, {"headers", {{"Host", "cdn.example"}}}}}},
                        "vmess")},
        EntryCase{"vmess over ws without host or path",
                  {{"network", "ws"}},
                  {},
                  entry({{"uuid", kUuid},
                         {"alterId", 0},
                         {"cipher", "auto"},
                         {"udp", true},
                         {"network", "ws"},
                         {"ws-opts", {{"path", "/"}}}},
                        "vmess")},
        EntryCase{"vless over h2",
                  {{"node_type", "vless"}, {"tls", "1"}, {"network", "h2"}, {"sni_host", "h2.example"}},
                  {"/h2", std::nullopt, std::nullopt},
                  entry({{"uuid", kUuid},
                         {"udp", true},
                         {"tls", true},
                         {"servername", "h2.example"},
                         {"network", "h2"},
                         {"h2-opts", {{"path", "/h2"}, {"host", {"h2.example"}}}}},
                        "vless")},
        EntryCase{"vless with reality in capitals over tcp",
                  {{"node_type", "vless"}, {"tls", "REALITY"}, {"method", " pubkey "}, {"network", "tcp"}},
                  {std::nullopt, std::nullopt, kReality},
                  entry({{"uuid", kUuid},
                         {"udp", true},
                         {"tls", true},
                         {"flow", "xtls-rprx-vision"},
                         {"client-fingerprint", "chrome"},
                         {"servername", "sni.from.account"},
                         {"reality-opts", {{"public-key", "pubkey"}, {"short-id", "ab12"}}},
                         {"network", "tcp"}},
                        "vless")},
        EntryCase{
            "vless reality: network with a blank gets tcp but no flow, ws adds nothing",
            {{"node_type", "vless"}, {"tls", "reality"}, {"method", "k"}, {"network", " tcp"}, {"sni_host", "own.sni"}},
            {},
            entry({{"uuid", kUuid},
                   {"udp", true},
                   {"tls", true},
                   {"client-fingerprint", "chrome"},
                   {"servername", "own.sni"},
                   {"reality-opts", {{"public-key", "k"}}},
                   {"network", "tcp"}},
                  "vless")},
        EntryCase{"vless reality over ws: no transport keys",
                  {{"node_type", "vless"}, {"tls", "reality"}, {"method", "k"}, {"network", "ws"}},
                  {},
                  entry({{"uuid", kUuid},
                         {"udp", true},
                         {"tls", true},
                         {"client-fingerprint", "chrome"},
                         {"reality-opts", {{"public-key", "k"}}}},
                        "vless")},
        EntryCase{"vless reality without a public key",
                  {{"node_type", "vless"}, {"tls", "reality"}, {"method", " "}},
                  {},
                  nullptr},
        EntryCase{"a leading blank in tls is not reality",
                  {{"node_type", "vless"}, {"tls", " reality"}, {"network", "WS"}},
                  {},
                  entry({{"uuid", kUuid}, {"udp", true}, {"tls", true}}, "vless")},
        EntryCase{"trojan over grpc with the account's service name",
                  {{"node_type", "trojan"}, {"sni_host", "t.example"}, {"network", "grpc"}},
                  {"/path", " svc ", std::nullopt},
                  entry({{"password", kUuid},
                         {"udp", true},
                         {"sni", "t.example"},
                         {"network", "grpc"},
                         {"grpc-opts", {{"grpc-service-name", "svc"}}}},
                        "trojan")},
        EntryCase{
            "trojan over grpc falls back to the path, then to empty text",
            {{"node_type", "trojan"}, {"network", "grpc"}},
            {},
            entry({{"password", kUuid}, {"udp", true}, {"network", "grpc"}, {"grpc-opts", {{"grpc-service-name", ""}}}},
                  "trojan")},
        EntryCase{"anytls",
                  {{"node_type", "anytls"}, {"sni_host", "a.example"}, {"network", "ws"}},
                  {},
                  entry({{"client-fingerprint", "chrome"},
                         {"password", kUuid},
                         {"udp", true},
                         {"sni", "a.example"},
                         {"alpn", {"h2", "http/1.1"}}},
                        "anytls")},
        EntryCase{"tuic has no udp key",
                  {{"node_type", "tuic"}, {"encryption", " cubic "}},
                  {},
                  entry({{"uuid", kUuid},
                         {"password", kUuid},
                         {"congestion-controller", "cubic"},
                         {"udp-relay-mode", "native"},
                         {"alpn", {"h3"}}},
                        "tuic")},
        EntryCase{"tuic defaults to bbr",
                  {{"node_type", "tuic"}, {"sni_host", "q.example"}},
                  {},
                  entry({{"uuid", kUuid},
                         {"password", kUuid},
                         {"congestion-controller", "bbr"},
                         {"udp-relay-mode", "native"},
                         {"alpn", {"h3"}},
                         {"sni", "q.example"}},
                        "tuic")},
        EntryCase{
            "hysteria2 with obfuscation",
            {{"node_type", "hysteria2"}, {"encryption", " pw "}, {"network", "tcp"}},
            {},
            entry({{"password", kUuid}, {"udp", true}, {"obfs", "salamander"}, {"obfs-password", "pw"}}, "hysteria2")},
        EntryCase{"an unknown type", {{"node_type", "wireguard"}}, {}, nullptr},
        EntryCase{"a blank name", {{"node_name", " \t"}}, {}, nullptr},
        EntryCase{"a blank server", {{"connect_add", " "}}, {}, nullptr},
        EntryCase{"port 0", {{"node_port", 0}}, {}, nullptr},
        EntryCase{"a name the core keeps for itself", {{"node_name", " DIRECT "}}, {}, nullptr},
        EntryCase{"a name of one of our groups", {{"node_name", "AUTO"}}, {}, nullptr},
        EntryCase{
            "a trimmed name and a single port from connect_port",
            {{"node_name", "  n "}, {"connect_port", " 8443 "}},
            {},
            entry({{"uuid", kUuid}, {"alterId", 0}, {"cipher", "auto"}, {"udp", true}, {"port", 8443}}, "vmess")}),
    [](const ::testing::TestParamInfo<EntryCase>& p) {
      std::string name;
      // GoogleTest allows letters, digits and underscores in these names, so "port 0" becomes
      // "port_0". The cast is needed because isalnum is undefined for most negative values, which
      // a plain char can hold.
      for (char c : p.param.label) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return name;
    });

// Three calls share one set, and the name is trimmed before it is looked up, so " x" and "x "
// compete for "x".
TEST(ProxyEntryNames, ATakenNameIsDroppedButASkippedOneStaysFree) {
  auto input = input_for({});
  TakenNames taken;
  // An unknown type gives no entry and must leave "x" free, otherwise the next call would be
  // refused.
  EXPECT_FALSE(render_proxy_entry(input, taken, node({{"node_name", "x"}, {"node_type", "bogus"}})));
  auto first = render_proxy_entry(input, taken, node({{"node_name", " x"}, {"connect_add", "first"}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second["server"], "first");
  // The second node with the name is dropped, not renamed; connect_add is there to tell the two
  // apart.
  EXPECT_FALSE(render_proxy_entry(input, taken, node({{"node_name", "x "}, {"connect_add", "second"}})));
  EXPECT_EQ(taken, (TakenNames{"x"}));
}

struct PortCase {
  std::optional<std::string> connect_port;
  std::uint16_t expected;
};

void PrintTo(const PortCase& c, std::ostream* out) {
  *out << (c.connect_port ? testing::printable(*c.connect_port) : "none");
}

class PortRuleTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortRuleTest, FallsBackToTheNodePort) {
  // 443 is the node's own port and no row's text asks for it, so an expected 443 means that the
  // text was missing, blank or refused.
  EXPECT_EQ(choose_port(GetParam().connect_port, 443), GetParam().expected);
}

// Outer blanks are trimmed but inner ones are not, so "100 - 110" and "8 443" are refused. One
// leading plus is accepted per number: "+5-+5" gives 5, while "++8443" falls back. Numbers must
// lie in 1 to 65535, and a range with an end outside, such as "1-65536", is refused as a whole,
// not cut to fit. The ends may be equal but not reversed: "5-5" gives 5, "110-100" gives 443.
INSTANTIATE_TEST_SUITE_P(Ports, PortRuleTest,
                         ::testing::Values(PortCase{std::nullopt, 443}, PortCase{"  ", 443}, PortCase{" 8443 ", 8443},
                                           PortCase{"+8443", 8443}, PortCase{"++8443", 443}, PortCase{"0", 443},
                                           PortCase{"abc", 443}, PortCase{"65535", 65535}, PortCase{"65536", 443},
                                           PortCase{"-8443", 443}, PortCase{"110-100", 443}, PortCase{"0-10", 443},
                                           PortCase{"10-", 443}, PortCase{"-5", 443}, PortCase{"100 - 110", 443},
                                           PortCase{"5-5", 5}, PortCase{"+5-+5", 5}, PortCase{"5-6-7", 443},
                                           PortCase{"1-65536", 443}, PortCase{"8 443", 443}));

TEST(PortRule, ARangeIsDrawnAfreshAndCoversItsEnds) {
  // Both ends belong to the range, so " 100-110 " has 11 possible ports. A port chosen once and
  // kept would leave a single value in the set and fail the size check.
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto port = choose_port(" 100-110 ", 443);
    ASSERT_GE(port, 100);
    ASSERT_LE(port, 110);
    seen.insert(port);
  }
  // 2000 draws miss one of 11 ports with a probability far below 1e-70.
  EXPECT_EQ(seen.size(), 11U);
}

}  // namespace
}  // namespace vesk::mihomo_config
