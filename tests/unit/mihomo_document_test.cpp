/*
 * Checks the mihomo configuration built from account nodes and a proxy mode. build_account_config
 * returns the document as JSON, and render_account_config is used for the failures. Nodes are
 * filtered first, by trimmed name, known type and no repeated name; the survivors become the
 * proxies and then the members of the three groups AUTO, PROXY and FINAL. The mode and the
 * selected node change the order inside the last two groups, not their members.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "constants.hpp"
#include "json/record.hpp"
#include "mihomo_config/document.hpp"

namespace vesk::mihomo_config {
namespace {

using nlohmann::json;
using settings::ProxyMode;

// The node is read from JSON text, so it passes through the same decoding as other records. EXPECT
// is used because the ASSERT macros need a function returning void; after a failed read the empty
// node lets the test go on and report.
nodeapi::NodeDto node(std::string name, std::string type = "trojan") {
  json text{{"node_id", 1},
            {"node_name", std::move(name)},
            {"node_type", std::move(type)},
            {"connect_add", "h.example"},
            {"node_port", 443}};
  auto read = vesk::json::read<nodeapi::NodeDto>(text.dump());
  EXPECT_TRUE(read) << read.error();
  return read ? std::move(read).value() : nodeapi::NodeDto{};
}

// tun_enabled is left at its default, which is on: the first test expects the tun section without
// setting it.
AccountConfigInput input(ProxyMode mode, std::optional<std::string> selected = std::nullopt) {
  AccountConfigInput in;
  in.account_uuid = "u-1";
  in.proxy_mode = mode;
  in.selected_node_name = std::move(selected);
  return in;
}

// The password is not part of the node: it is the account UUID that input sets, so the two helpers
// have to keep the same u-1.
json trojan_entry(const std::string& name) {
  return {{"name", name}, {"type", "trojan"},  {"server", "h.example"},
          {"port", 443},  {"password", "u-1"}, {"udp", true}};
}

TEST(AccountConfig, TheWholeDocumentForOneNode) {
  auto document = build_account_config({node("A")}, input(ProxyMode::Split));
  ASSERT_TRUE(document) << document.error();
  // The whole document is compared, so an added, dropped or changed setting fails here and has to
  // be entered on purpose. The port and secret of the controller come from the shared constants,
  // while the other values are spelled out.
  json expected{
      {"dns",
       {{"enable", true},
        {"enhanced-mode", "redir-host"},
        {"fallback", {"1.1.1.1", "8.8.8.8", "9.9.9.9", "1.0.0.1", "208.67.222.222"}},
        {"fallback-filter", {{"geoip", false}, {"ipcidr", {"0.0.0.0/32", "127.0.0.1/32", "240.0.0.0/4"}}}},
        {"fallback-lazy-query", true},
        {"ipv6", false},
        {"nameserver", {"223.5.5.5", "119.29.29.29", "180.76.76.76"}},
        {"proxy-server-nameserver", {"223.5.5.5", "119.29.29.29", "180.76.76.76"}}}},
      {"external-controller", "127.0.0.1:" + std::to_string(constants::CONTROL_API_PORT.get())},
      {"log-level", "silent"},
      {"mixed-port", 7890},
      {"mode", "rule"},
      {"profile", {{"store-fake-ip", true}, {"store-selected", false}}},
      {"proxies", json::array({trojan_entry("A")})},
      {"proxy-groups", json::array({{{"name", "AUTO"},
                                     {"type", "url-test"},
                                     {"url", "https://www.gstatic.com/generate_204"},
                                     {"interval", 300},
                                     {"tolerance", 300},
                                     {"proxies", {"A"}}},
                                    {{"name", "PROXY"}, {"type", "select"}, {"proxies", {"A", "AUTO"}}},
                                    {{"name", "FINAL"}, {"type", "select"}, {"proxies", {"DIRECT", "PROXY"}}}})},
      {"rule-providers",
       {{"gfw",
         {{"type", "http"},
          {"behavior", "domain"},
          {"url", std::string(RULE_LIST_URL)},
          {"path", "./ruleset/gfw.yaml"},
          {"interval", 86400}}}}},
      {"rules", {"GEOIP,LAN,DIRECT,no-resolve", "RULE-SET,gfw,PROXY", "MATCH,FINAL"}},
      {"secret", constants::CONTROL_API_SECRET.get()},
      {"sniffer", {{"enable", true}, {"sniff", {{"HTTP", {{"ports", {80}}}}, {"TLS", {{"ports", {443}}}}}}}},
      {"tun",
       {{"auto-detect-interface", true},
        {"auto-route", true},
        {"dns-hijack", {"any:53"}},
        {"enable", true},
        {"stack", "system"}}},
  };
  EXPECT_EQ(*document, expected) << document->dump(2);

  // items() visits the keys in stored order, so this also pins the alphabetical order of the
  // sections.
  std::vector<std::string> keys;
  for (const auto& [key, value] : document->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dns", "external-controller", "log-level", "mixed-port", "mode", "profile",
                                            "proxies", "proxy-groups", "rule-providers", "rules", "secret", "sniffer",
                                            "tun"}));

  auto without_tun = input(ProxyMode::Split);
  without_tun.tun_enabled = false;
  auto plain = build_account_config({node("A")}, without_tun);
  ASSERT_TRUE(plain);
  // Turning TUN off takes away the dns section along with tun and must leave the other sections as
  // they were.
  expected.erase("dns");
  expected.erase("tun");
  EXPECT_EQ(*plain, expected);
}

// The label becomes part of the test's name, so it may hold just letters, digits and underscores
// and must be unique in the table.
struct GroupCase {
  std::string label;
  ProxyMode mode;
  std::optional<std::string> selected;
  std::vector<std::string> proxy;
  std::vector<std::string> final_members;
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.label; }

class GroupOrderTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupOrderTest, TheModeAndSelectionOrderTheSelectGroups) {
  const auto& c = GetParam();
  // "B" is named twice; "X" is skipped, so selecting it selects nothing.
  std::vector<nodeapi::NodeDto> nodes{node("A"), node(" B "), node("X", "bogus"), node("C"), node("B", "ss")};
  auto document = build_account_config(nodes, input(c.mode, c.selected));
  ASSERT_TRUE(document) << document.error();
  const auto& groups = (*document)["proxy-groups"];
  // Five nodes give three names: " B " is trimmed to B, X falls out for its unknown type, and the
  // later B is a repeat. AUTO lists them in node order whatever the mode or selection.
  EXPECT_EQ(groups[0]["proxies"], json({"A", "B", "C"}));
  EXPECT_EQ(groups[1]["proxies"], json(c.proxy));
  EXPECT_EQ(groups[2]["proxies"], json(c.final_members));
  EXPECT_EQ((*document)["proxies"].size(), 3U);
  EXPECT_EQ((*document)["proxies"][1]["type"], "trojan");  // the first "B" won
}

// Split and Global put the selected node first, then the others in node order, and AUTO last.
// Smart puts AUTO first and the selected node second, so choosing B gives AUTO, B, A, C. FINAL
// starts with PROXY in Global and with DIRECT otherwise. The order counts because mihomo starts a
// select group on its first member. A selection that matches no rendered name, such as " C" with
// its space, changes nothing; it is not trimmed as node names are.
INSTANTIATE_TEST_SUITE_P(
    Modes, GroupOrderTest,
    ::testing::Values(
        GroupCase{"split_none", ProxyMode::Split, std::nullopt, {"A", "B", "C", "AUTO"}, {"DIRECT", "PROXY"}},
        GroupCase{"split_C", ProxyMode::Split, "C", {"C", "A", "B", "AUTO"}, {"DIRECT", "PROXY"}},
        GroupCase{"smart_B", ProxyMode::Smart, "B", {"AUTO", "B", "A", "C"}, {"DIRECT", "PROXY"}},
        GroupCase{"smart_none", ProxyMode::Smart, std::nullopt, {"AUTO", "A", "B", "C"}, {"DIRECT", "PROXY"}},
        GroupCase{"global_C", ProxyMode::Global, "C", {"C", "A", "B", "AUTO"}, {"PROXY", "DIRECT"}},
        GroupCase{"skipped_selection", ProxyMode::Split, "X", {"A", "B", "C", "AUTO"}, {"DIRECT", "PROXY"}},
        GroupCase{"untrimmed_selection_matches_nothing",
                  ProxyMode::Global,
                  " C",
                  {"A", "B", "C", "AUTO"},
                  {"PROXY", "DIRECT"}}),
    [](const ::testing::TestParamInfo<GroupCase>& p) { return p.param.label; });

// AUTO is kept even when it has one node to test, so the mode still decides which of the two comes
// first.
TEST(AccountConfig, ASingleNodeSitsBesideAuto) {
  auto smart = build_account_config({node("only")}, input(ProxyMode::Smart, "only"));
  auto split = build_account_config({node("only")}, input(ProxyMode::Split, "only"));
  ASSERT_TRUE(smart && split);
  EXPECT_EQ((*smart)["proxy-groups"][1]["proxies"], json({"AUTO", "only"}));
  EXPECT_EQ((*split)["proxy-groups"][1]["proxies"], json({"only", "AUTO"}));
}

TEST(AccountConfig, Failures) {
  auto blank = input(ProxyMode::Split);
  blank.account_uuid = " \t ";
  // The node list is empty here too, so the result also shows that the account is checked before
  // the nodes. A UUID of nothing but white space counts as missing.
  auto missing = render_account_config({}, blank);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            app_error("MIHOMO_CONFIG_ACCOUNT_MISSING", "An account UUID is required to build the mihomo config"));

  const auto none =
      app_error("NO_RENDERABLE_NODES", "No account nodes could be rendered into a usable mihomo configuration");
  auto empty = render_account_config({}, input(ProxyMode::Split));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), none);
  // Both nodes drop out, the first for its type and the second because PROXY is the name of a
  // generated group. An empty list and a list with nothing usable give the same error.
  auto skipped = render_account_config({node("a", "bogus"), node("PROXY")}, input(ProxyMode::Split));
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), none);
}

}  // namespace
}  // namespace vesk::mihomo_config
