/*
 * Checks how the raw node list of an account becomes nodes that may be used and views that can be
 * shown. The helpers write JSON text and read it into a MeResponse, which keeps its nodes as sent;
 * they are parsed later, one by one, so a bad node costs a warning and not the account. On top of
 * that parsing the tests check the rule for nodes reserved to pro accounts, the decimal identity,
 * the copying into a snapshot, and two writers that give the same members in different orders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>

#include "captured_log.hpp"
#include "log.hpp"
#include "nodeapi/nodes.hpp"

namespace vesk::nodeapi {
namespace {

std::string node(std::int64_t id, std::string_view members = "") {
  // The extra members follow the fixed ones, so a case can repeat a key: adding "node_id": 2 to
  // node 1 puts node_id in the text twice, and it reads as 2. Doubled braces are literal ones for
  // fmt.
  return fmt::format(R"({{"node_id": {}, "node_name": "n{}", "node_type": "vless", "connect_add": "h", )"
                     R"("node_port": 443{}{}}})",
                     id, id, members.empty() ? "" : ", ", members);
}

// An account read from text, as the service's answer or the cache would be.
MeResponse account(std::string_view members, const std::vector<std::string>& nodes, std::string_view traffic = "{}") {
  std::string list;
  for (const auto& n : nodes) list += (list.empty() ? "" : ", ") + n;
  auto text = fmt::format(R"({{"uuid": "u-1", "traffic": {}, {}{}"nodes": [{}]}})", traffic, members,
                          members.empty() ? "" : ", ", list);
  // The account must read even with broken nodes in its list, because those are judged later. On
  // failure an empty account is returned, as ASSERT_TRUE cannot be used in a function that returns
  // a value.
  auto me = json::read<MeResponse>(text);
  EXPECT_TRUE(me) << me.error();
  return me ? std::move(me).value() : MeResponse{};
}

std::vector<std::string> ids(const std::vector<NodeDto>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(node_identity(n));
  return out;
}

std::vector<std::string> ids(const std::vector<NodeView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.id);
  return out;
}

// ---- which nodes an account may use ----------------------------------------

struct NodeKind {
  std::string members;
  bool pro_only;
};

// One node of each kind, with ids 1, 2, ... in this order.
const std::vector<NodeKind>& node_kinds() {
  // A node is pro only when pro_node is true, also as the text " TRUE ", or when it has a zone
  // whose free list is missing or empty. A missing or null zone restricts nothing, and a free list
  // with an entry opens the node unless pro_node is true. In the last row 2 does not count as
  // true, and the zone written as an array still gives its free list.
  static const std::vector<NodeKind> kinds{
      {"", false},
      {R"("pro_node": true)", true},
      {R"("pro_node": " TRUE ")", true},
      {R"("zone": {"free": [], "pro": ["a"]})", true},
      {R"("zone": {})", true},
      {R"("zone": {"free": ["a"]})", false},
      {R"("zone": {"free": [""], "pro": []})", false},  // the list's texts are not looked at
      {R"("zone": null)", false},
      {R"("available": false)", false},
      {R"("pro_node": true, "zone": {"free": ["a"]})", true},
      {R"("pro_node": 2, "zone": [["a"]])", false},
  };
  return kinds;
}

std::vector<std::string> kind_nodes() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < node_kinds().size(); ++i) {
    // Ids follow the position in node_kinds(), so the extra node between 3 and 4 does not shift
    // the expected ones.
    out.push_back(node(static_cast<std::int64_t>(i + 1), node_kinds()[i].members));
    if (i == 2) out.push_back(R"({"node_id": 99, "node_name": "bad"})");  // skipped, wherever it is
  }
  return out;
}

TEST(BuildableNodes, FreeAccountLeavesOutProOnlyNodes) {
  // Declared before the nodes are parsed, so that it is in place when node 99 is skipped.
  testing::CapturedLog log("vesk::nodeapi");
  // Neither "enable" nor an exhausted quota takes part in the rule.
  auto free = account(R"("pro": false, "enable": 0)", kind_nodes(), R"({"total": 5, "remaining": 0})");
  std::vector<std::string> expected;
  // With the table as it stands this gives 1, 6, 7, 8, 9 and 11.
  for (std::size_t i = 0; i < node_kinds().size(); ++i) {
    if (!node_kinds()[i].pro_only) expected.push_back(std::to_string(i + 1));
  }
  EXPECT_EQ(ids(free.buildable_nodes()), expected);
}

TEST(BuildableNodes, ProAccountUsesEveryNodeThatParses) {
  testing::CapturedLog log("vesk::nodeapi");
  auto pro = account(R"("pro": "1")", kind_nodes());
  std::vector<std::string> every;
  for (std::size_t i = 0; i < node_kinds().size(); ++i) every.push_back(std::to_string(i + 1));
  // For a pro account the rule filters nothing: buildable and parsed nodes are the same list, and
  // just node 99 is gone, because it lacks required members.
  EXPECT_EQ(ids(pro.buildable_nodes()), every);
  EXPECT_EQ(ids(pro.parse_nodes()), every);
}

TEST(BuildableNodes, ProOnlyInViewsDoesNotDependOnTheAccount) {
  testing::CapturedLog log("vesk::nodeapi");
  for (const char* pro : {"true", "false"}) {
    auto snapshot = account(fmt::format(R"("pro": {})", pro), kind_nodes()).snapshot();
    // The snapshot lists pro-only nodes for a free account too, marked and not removed. ASSERT
    // guards the indexing below.
    ASSERT_EQ(snapshot.nodes.size(), node_kinds().size()) << pro;
    for (std::size_t i = 0; i < node_kinds().size(); ++i) {
      EXPECT_EQ(snapshot.nodes[i].pro_only, node_kinds()[i].pro_only) << node_kinds()[i].members << " pro " << pro;
    }
  }
}

TEST(BuildableNodes, NoneWhenNoNodeReads) {
  testing::CapturedLog log("vesk::nodeapi");
  auto me = account(R"("pro": true)", {"1", R"("x")", "{}", "null"});
  EXPECT_TRUE(me.parse_nodes().empty());
  EXPECT_TRUE(me.buildable_nodes().empty());
  EXPECT_TRUE(me.snapshot().nodes.empty());
  EXPECT_EQ(me.nodes.size(), 4u);  // the account still holds them
}

// ---- node parsing and its warning --------------------------------------------

TEST(NodeParsing, SkipsMalformedNodesWithAWarningEachTime) {
  testing::CapturedLog log("vesk::nodeapi");
  // The second node holds node_id as 2 and then as "7"; the later one is used, and it is a text
  // where an integer is needed.
  auto me = account("", {node(1), node(2, R"("node_id": "7")"), node(3)});
  auto first = me.snapshot();
  EXPECT_EQ(ids(first.nodes), (std::vector<std::string>{"1", "3"}));
  const std::string warning =
      "warning [nodeapi] Skipping malformed node: NodeDto.node_id: invalid type: string \"7\", expected i64";
  EXPECT_EQ(log.lines(), std::vector<std::string>{warning});

  auto second = me.snapshot();
  EXPECT_EQ(second, first);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{warning, warning}));  // nothing is remembered
}

TEST(NodeParsing, EveryKindOfFaultCostsOnlyItsNode) {
  testing::CapturedLog log("vesk::nodeapi");
  // Of eight items one survives: node 5 repeats node_id, which is no fault, and its last value 5
  // counts. "[5]" is taken as a struct given by position and fails for having 1 element of 19. The
  // seven warnings must come in list order.
  auto me = account("", {"1", node(2, R"("node_port": 70000)"), R"("x")", node(4, R"("zone": {"free": null})"),
                         node(5, R"("node_id": 6, "node_id": 5)"), "[5]", node(7, R"("tls": true)"), "{}"});
  EXPECT_EQ(ids(me.parse_nodes()), std::vector<std::string>{"5"});
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning [nodeapi] Skipping malformed node: NodeDto: invalid type: integer `1`, expected struct "
                "NodeDto",
                "warning [nodeapi] Skipping malformed node: NodeDto.node_port: invalid value: integer `70000`, "
                "expected u16",
                "warning [nodeapi] Skipping malformed node: NodeDto: invalid type: string \"x\", expected struct "
                "NodeDto",
                "warning [nodeapi] Skipping malformed node: NodeDto.zone.free: invalid type: null, expected a "
                "sequence",
                "warning [nodeapi] Skipping malformed node: NodeDto: invalid length 1, expected struct NodeDto with "
                "19 elements",
                "warning [nodeapi] Skipping malformed node: NodeDto.tls: invalid type: boolean `true`, expected a "
                "string",
                "warning [nodeapi] Skipping malformed node: NodeDto: missing field `node_id`"}));
}

TEST(NodeParsing, HeldNodesStayAsSent) {
  testing::CapturedLog log("vesk::nodeapi");
  auto me = account("", {node(1, R"("node_id": 2, "extra": [1])")});
  // Seven members: the five from node(), the second node_id, and extra, which is unknown to the
  // reader and causes no error.
  auto before = me.nodes[0].as_object().size();
  auto parsed = me.parse_nodes();
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].node_id, 2);
  EXPECT_EQ(me.nodes[0].as_object().size(), before);  // both "node_id" members are still there
  EXPECT_EQ(me.nodes[0].as_object().front().second.position().line, 1u);
}

// ---- identity and views ---------------------------------------------------------

TEST(NodeIdentity, DecimalWithSignAndNoPadding) {
  // The two extremes matter: the lowest value has no positive counterpart in 64 bits, so negating
  // it to write its digits would overflow.
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {7, "7"},
      {-5, "-5"},
      {0, "0"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  testing::CapturedLog log("vesk::nodeapi");
  for (const auto& [id, text] : cases) {
    auto parsed = account("", {node(id)}).parse_nodes();
    ASSERT_EQ(parsed.size(), 1u) << text;
    EXPECT_EQ(node_identity(parsed[0]), text);
    EXPECT_EQ(NodeView::from(parsed[0]).id, text);
  }
}

TEST(NodeViewFrom, CopiesTextsUnchanged) {
  NodeDto n;
  n.node_id = 12;
  // Blanks and capitals stay in a view, whereas the proxy entry trims the name.
  n.node_name = "  Tokyo 1 ";
  n.node_type = "Trojan";
  n.country = " JP";
  n.city = "Tokyo";
  n.sponsor_link = "https://s.example";
  // A zone that is present but has no free list is what makes the expected view pro only.
  n.zone = NodeZone{};
  n.available = false;
  EXPECT_EQ(NodeView::from(n),
            (NodeView{"12", "  Tokyo 1 ", "Trojan", " JP", "Tokyo", {}, "https://s.example", true, false}));
}

TEST(AccountSnapshotOf, EnabledIsExactlyEnableOne) {
  // The values 2 and -1 show that this is a comparison with 1, not a test for nonzero.
  const std::vector<std::pair<std::string, bool>> cases{{"1", true}, {"0", false}, {"2", false}, {"-1", false}};
  for (const auto& [enable, enabled] : cases) {
    EXPECT_EQ(account("\"enable\": " + enable, {}).snapshot().enabled, enabled) << enable;
  }
  EXPECT_TRUE(account("", {}).snapshot().enabled);  // a missing "enable" is 1
}

TEST(AccountSnapshotOf, CopiesTheAccountAndEveryParsedNode) {
  testing::CapturedLog log("vesk::nodeapi");
  // Blanks in the uuid are kept, and pro is given as a text, which must count like the boolean
  // true.
  auto me = json::read<MeResponse>(R"({"uuid": " u-1 ", "enable": 1, "pro": "true",
      "traffic": {"used": 1, "total": 4, "remaining": 3}, "speed_limit": 100, "device_limit": 3,
      "nodes": [)" + node(7) + "]}");
  ASSERT_TRUE(me) << me.error();
  auto snapshot = me->snapshot();
  EXPECT_EQ(snapshot.uuid, " u-1 ");
  EXPECT_TRUE(snapshot.enabled);
  EXPECT_TRUE(snapshot.is_pro);
  EXPECT_EQ(snapshot.traffic, (TrafficQuota{1, 4, 3}));
  EXPECT_EQ(snapshot.speed_limit, 100u);
  EXPECT_EQ(snapshot.device_limit, 3u);
  EXPECT_EQ(snapshot.nodes, (std::vector<NodeView>{{"7", "n7", "vless", {}, {}, {}, {}, false, true}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(AccountSnapshotWriters, ValueInByteOrderTextInDeclarationOrder) {
  AccountSnapshot snapshot;
  snapshot.uuid = "u-1";
  snapshot.enabled = true;
  snapshot.traffic = TrafficQuota{1, 4, 3};
  snapshot.speed_limit = 100;
  snapshot.device_limit = 3;
  // The two views leave different texts unset and carry opposite flags, so a swapped pair of
  // members would show in the output below.
  snapshot.nodes = {NodeView{"7", " Tokyo ", "vless", "jp", {}, "S", "https://s.example", false, true},
                    NodeView{"-5", "n", "trojan", {}, "Paris", {}, {}, true, false}};

  auto text = to_text(snapshot);
  ASSERT_TRUE(text) << text.error();
  // Declaration order, with an unset text written as null and not left out.
  EXPECT_EQ(*text, R"({"uuid":"u-1","enabled":true,"isPro":false,"traffic":{"used":1,"total":4,"remaining":3},)"
                   R"("speedLimit":100,"deviceLimit":3,"nodes":[)"
                   R"({"id":"7","name":" Tokyo ","nodeType":"vless","country":"jp","city":null,"sponsor":"S",)"
                   R"("sponsorUrl":"https://s.example","proOnly":false,"available":true},)"
                   R"({"id":"-5","name":"n","nodeType":"trojan","country":null,"city":"Paris","sponsor":null,)"
                   R"("sponsorUrl":null,"proOnly":true,"available":false}]})");

  // Here the keys are sorted at each level, inside traffic and the nodes too, so the two outputs
  // hold the same members but differ as text.
  EXPECT_EQ(to_value(snapshot).dump(),
            R"({"deviceLimit":3,"enabled":true,"isPro":false,"nodes":[)"
            R"({"available":true,"city":null,"country":"jp","id":"7","name":" Tokyo ","nodeType":"vless",)"
            R"("proOnly":false,"sponsor":"S","sponsorUrl":"https://s.example"},)"
            R"({"available":false,"city":"Paris","country":null,"id":"-5","name":"n","nodeType":"trojan",)"
            R"("proOnly":true,"sponsor":null,"sponsorUrl":null}],)"
            R"("speedLimit":100,"traffic":{"remaining":3,"total":4,"used":1},"uuid":"u-1"})");

  EXPECT_EQ(to_value(snapshot.nodes[1]).dump(),
            R"({"available":false,"city":"Paris","country":null,"id":"-5","name":"n","nodeType":"trojan",)"
            R"("proOnly":true,"sponsor":null,"sponsorUrl":null})");
  auto view_text = to_text(snapshot.nodes[1]);
  ASSERT_TRUE(view_text);
  EXPECT_EQ(*view_text, R"({"id":"-5","name":"n","nodeType":"trojan","country":null,"city":"Paris","sponsor":null,)"
                        R"("sponsorUrl":null,"proOnly":true,"available":false})");

  // The byte \xff cannot occur in UTF-8. The failure comes back in the result, unlike to_yaml,
  // which puts in replacement characters.
  snapshot.nodes[0].name = "\xff";  // not UTF-8: the text writer reports it
  EXPECT_FALSE(to_text(snapshot));
}

}  // namespace
}  // namespace vesk::nodeapi
