/*
 * Checks how the account service's JSON answers become records, and how the account record is
 * written to and read back from its cache file. Two reading paths are covered: json::read takes
 * text straight into a record, refuses repeated fields and gives a line and column in its errors,
 * while nodes stay raw JSON values inside MeResponse until read_node turns them into NodeDto,
 * where the last repeated member wins and errors carry no position. Small builders supply a valid
 * minimal text to which a test appends the members it is about. Parameterised suites then compare
 * the complete error text, so a change of wording, path or column shows up here.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "nodeapi/records.hpp"
#include "printable.hpp"
#include "store.hpp"
#include "test_environment.hpp"

namespace vesk::nodeapi {
namespace {

using testing::read_text;
using testing::TestEnvironment;
using testing::write_text;

// The shortest "info" answer that reads, with more members after it; the
// first added member starts at column 30.
std::string me_text(std::string_view members = "") {
  // Doubled braces are fmt's escape for a single one, and the two placeholders near the end take
  // the separator and the extra members. With no members the text is 28 characters long.
  return fmt::format(R"({{"uuid": "u", "traffic": {{}}{}{}}})", members.empty() ? "" : ", ", members);
}

// A node with its five required fields, then more members.
std::string node(std::string_view members = "") {
  // Appending a member that is already present, such as a second "node_port", replaces the first
  // value, because nodes keep the last repeat. The tests use this to put a bad value into an
  // otherwise valid node.
  return fmt::format(R"({{"node_id": 1, "node_name": "n", "node_type": "vless", "connect_add": "h", )"
                     R"("node_port": 443{}{}}})",
                     members.empty() ? "" : ", ", members);
}

// Takes the same two steps as a node inside an answer: first the text becomes a JSON value, then
// read_node reads the value. The value no longer knows where it stood in the text, so only faults
// of the first step can give a position.
Expected<NodeDto, std::string> read_node_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::move(value).error();
  return read_node(*value);
}

// ---- MeResponse ---------------------------------------------------------

TEST(MeResponseRead, FullAnswer) {
  // Unknown members are skipped, even one that repeats a name inside itself. The total is 2^64 -
  // 1, the largest unsigned 64-bit number, and would lose digits if it passed through a double.
  auto me = json::read<MeResponse>(R"({
    "uuid": " 5f1c ", "enable": 1, "pro": true, "unknown": {"a": 1, "a": [null]},
    "traffic": {"used": 10, "total": 18446744073709551615, "remaining": 7, "extra": "x"},
    "speed_limit": 300, "device_limit": 3,
    "nodes": [1, "x", {}],
    "networkSetting": {"network": "tcp", "security": "reality", "path": "/p",
                       "grpcSettings": {"serviceName": "svc"},
                       "realitySettings": {"target": "t.example:443", "serverNames": ["a", "b"], "shortIds": ["01"]}}
  })");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->uuid, " 5f1c ");
  EXPECT_EQ(me->enable, 1);
  EXPECT_TRUE(me->pro);
  EXPECT_EQ(me->traffic, (TrafficQuota{10, 18446744073709551615u, 7}));
  EXPECT_EQ(me->speed_limit, 300u);
  EXPECT_EQ(me->device_limit, 3u);
  ASSERT_EQ(me->nodes.size(), 3u);  // held as sent, not read here
  // The elements 1, "x" and {} are not valid nodes, yet the answer reads: a bad node cannot make
  // the whole account unreadable.
  EXPECT_EQ(me->nodes[1].to_nlohmann(), "x");
  NetworkSetting expected{"tcp", "reality", "/p", GrpcSettings{"svc"},
                          RealitySettings{"t.example:443", {"a", "b"}, {"01"}}};
  EXPECT_EQ(me->network_setting, expected);
}

// Only uuid and traffic are required. For networkSetting, absent and null both mean no setting,
// while an empty object is a setting whose parts are all unset.
TEST(MeResponseRead, MissingFieldsTakeTheirDefaults) {
  auto me = json::read<MeResponse>(me_text());
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->enable, 1);
  EXPECT_FALSE(me->pro);
  EXPECT_EQ(me->traffic, TrafficQuota{});
  EXPECT_EQ(me->speed_limit, 0u);
  EXPECT_EQ(me->device_limit, 0u);
  EXPECT_TRUE(me->nodes.empty());
  EXPECT_FALSE(me->network_setting);

  auto null_setting = json::read<MeResponse>(me_text(R"("networkSetting": null, "enable": -1)"));
  ASSERT_TRUE(null_setting) << null_setting.error();
  EXPECT_FALSE(null_setting->network_setting);
  EXPECT_EQ(null_setting->enable, -1);  // kept: only 1 means enabled

  auto empty_setting = json::read<MeResponse>(me_text(R"("networkSetting": {}, "enable": 2)"));
  ASSERT_TRUE(empty_setting) << empty_setting.error();
  EXPECT_EQ(empty_setting->network_setting, NetworkSetting{});
  EXPECT_EQ(empty_setting->enable, 2);

  auto null_reality = json::read<MeResponse>(
      me_text(R"("networkSetting": {"grpcSettings": null, "realitySettings": {"target": null}, "path": null})"));
  ASSERT_TRUE(null_reality) << null_reality.error();
  // The null target is dropped, but realitySettings was sent as an object, so it stays present and
  // equals a default RealitySettings.
  EXPECT_EQ(null_reality->network_setting, (NetworkSetting{{}, {}, {}, {}, RealitySettings{}}));
}

// An input and the complete error it must give, shared by the account, node and core target tests.
struct Rejected {
  std::string text;
  std::string error;
};

// Named by the expected error, which tells the cases apart better than
// inputs that share a long prefix.
void PrintTo(const Rejected& c, std::ostream* os) { *os << testing::printable(c.error, 80); }

class MeResponseRejects : public ::testing::TestWithParam<Rejected> {};

// One bad field fails the whole answer; there is no partly filled record to fall back on.
TEST_P(MeResponseRejects, TheWholeAnswerWithPosition) {
  auto me = json::read<MeResponse>(GetParam().text);
  ASSERT_FALSE(me) << GetParam().text;
  EXPECT_EQ(me.error(), GetParam().error);
}

// Columns count from 1 and point at the offending value. Appended members start at column 30 and
// "enable": with its space takes 10 characters, so its value is at 40; the same sum gives 45 for
// speed_limit and 46 for device_limit. A repeated field is reported at its second value: "uuid":
// takes 8, hence 38. A missing field or a wrong array length points at the start of its record.
// 2147483648 is one more than a signed 32-bit number holds.
INSTANTIATE_TEST_SUITE_P(
    Nodeapi, MeResponseRejects,
    ::testing::Values(
        Rejected{R"({"traffic": {}})", "MeResponse: missing field `uuid` at line 1 column 1"},
        Rejected{R"({"uuid": "u"})", "MeResponse: missing field `traffic` at line 1 column 1"},
        Rejected{me_text(R"("uuid": "v")"), "MeResponse: duplicate field `uuid` at line 1 column 38"},
        Rejected{me_text(R"("enable": "1")"),
                 "MeResponse.enable: invalid type: string \"1\", expected i32 at line 1 column 40"},
        Rejected{me_text(R"("enable": 1.0)"),
                 "MeResponse.enable: invalid type: floating point `1`, expected i32 at line 1 column 40"},
        Rejected{me_text(R"("enable": null)"),
                 "MeResponse.enable: invalid type: null, expected i32 at line 1 column 40"},
        Rejected{me_text(R"("enable": 2147483648)"),
                 "MeResponse.enable: invalid value: integer `2147483648`, expected i32 at line 1 column 40"},
        Rejected{me_text(R"("speed_limit": null)"),
                 "MeResponse.speed_limit: invalid type: null, expected u64 at line 1 column 45"},
        Rejected{me_text(R"("speed_limit": -1)"),
                 "MeResponse.speed_limit: invalid value: integer `-1`, expected u64 at line 1 column 45"},
        Rejected{me_text(R"("speed_limit": "100")"),
                 "MeResponse.speed_limit: invalid type: string \"100\", expected u64 at line 1 column 45"},
        Rejected{me_text(R"("device_limit": 1e3)"),
                 "MeResponse.device_limit: invalid type: floating point `1000`, expected u64 at line 1 column 46"},
        Rejected{me_text(R"("nodes": null)"),
                 "MeResponse.nodes: invalid type: null, expected a sequence at line 1 column 39"},
        Rejected{me_text(R"("nodes": {"0": {}})"),
                 "MeResponse.nodes: invalid type: map, expected a sequence at line 1 column 39"},
        Rejected{R"({"uuid": "u", "traffic": null})",
                 "MeResponse.traffic: invalid type: null, expected struct TrafficQuota at line 1 column 26"},
        Rejected{R"({"uuid": "u", "traffic": {"used": 1, "used": 2}})",
                 "MeResponse.traffic: duplicate field `used` at line 1 column 46"},
        Rejected{R"({"uuid": "u", "traffic": {"total": 1.5}})",
                 "MeResponse.traffic.total: invalid type: floating point `1.5`, expected u64 at line 1 column 36"},
        Rejected{me_text(R"("networkSetting": "tcp")"),
                 "MeResponse.networkSetting: invalid type: string \"tcp\", expected struct NetworkSetting at line 1 "
                 "column 48"},
        Rejected{me_text(R"("networkSetting": {"path": "a", "path": "b"})"),
                 "MeResponse.networkSetting: duplicate field `path` at line 1 column 70"},
        Rejected{me_text(R"("networkSetting": {"grpcSettings": "x"})"),
                 "MeResponse.networkSetting.grpcSettings: invalid type: string \"x\", expected struct GrpcSettings "
                 "at line 1 column 65"},
        Rejected{me_text(R"("networkSetting": {"realitySettings": 1})"),
                 "MeResponse.networkSetting.realitySettings: invalid type: integer `1`, expected struct "
                 "RealitySettings at line 1 column 68"},
        Rejected{me_text(R"("networkSetting": {"realitySettings": {"shortIds": [1]}})"),
                 "MeResponse.networkSetting.realitySettings.shortIds[0]: invalid type: integer `1`, expected a "
                 "string at line 1 column 82"},
        Rejected{me_text(R"("networkSetting": {"realitySettings": {"serverNames": null}})"),
                 "MeResponse.networkSetting.realitySettings.serverNames: invalid type: null, expected a sequence "
                 "at line 1 column 84"},
        Rejected{"{\n  \"uuid\": 5,\n  \"traffic\": {}\n}",
                 "MeResponse.uuid: invalid type: integer `5`, expected a string at line 2 column 11"},
        Rejected{R"("info")",
                 "MeResponse: invalid type: string \"info\", expected struct MeResponse at line 1 column 1"},
        Rejected{R"(["u", 1, false, {}, 0, 0, []])",
                 "MeResponse: invalid length 7, expected struct MeResponse with 8 elements at line 1 column 1"},
        Rejected{R"(["u", 1, false, {}, 0, 0, [], null, 1])",
                 "MeResponse: invalid length 9, expected struct MeResponse with 8 elements at line 1 column 1"},
        Rejected{R"(["u"])",
                 "MeResponse: invalid length 1, expected struct MeResponse with 8 elements at line 1 column 1"},
        Rejected{me_text() + " {}", "trailing characters at line 1 column 30"},
        Rejected{"", "EOF while parsing a value at line 1 column 1"}));

// In the array form the position alone names the field, so the order uuid, enable, pro, traffic,
// speed_limit, device_limit, nodes, networkSetting is part of the format. Nested records may use
// either form: traffic is an array here and networkSetting an object. The field rules stay the
// same, so the text "true" still counts for pro.
TEST(MeResponseRead, ArrayFormReadsLikeTheObjectForm) {
  auto from_array = json::read<MeResponse>(R"(["u", 2, "true", [1, 2, 3], 10, 4, [{"node_id": 1}], {"path": "/p"}])");
  auto from_object = json::read<MeResponse>(
      R"({"uuid": "u", "enable": 2, "pro": "true", "traffic": {"used": 1, "total": 2, "remaining": 3},
          "speed_limit": 10, "device_limit": 4, "nodes": [{"node_id": 1}], "networkSetting": {"path": "/p"}})");
  ASSERT_TRUE(from_array) << from_array.error();
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_EQ(from_array->traffic, (TrafficQuota{1, 2, 3}));
  EXPECT_TRUE(from_array->pro);
  ASSERT_TRUE(from_array->network_setting);
  EXPECT_EQ(from_array->network_setting->path, "/p");

  // The last element may be null but may not be left off; the seven-element array is among the
  // rejected texts above.
  auto null_last = json::read<MeResponse>(R"(["u", 1, false, {}, 0, 0, [], null])");
  ASSERT_TRUE(null_last) << null_last.error();
  EXPECT_FALSE(null_last->network_setting);
}

// Every record's array form: which elements may be left off the end.
struct ArrayCase {
  // Selects the reader, so it must be one of the names listed in read_error.
  std::string record;
  std::string text;
  std::string error;  // empty: reads
};

void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.record << " " << testing::printable(c.text, 80); }

// Flattens a read into a string so that success and failure can be compared in one table: "" means
// that the text was read, and the value itself is dropped.
template <class T>
std::string error_of(const std::string& text) {
  auto r = json::read<T>(text);
  return r ? "" : r.error();
}

// NodeDto needs a helper of its own because it goes through read_node and not through json::read.
std::string node_error_of(const std::string& text) {
  auto r = read_node_text(text);
  return r ? "" : r.error();
}

// The fault of reading the named record from text, or "" when it reads.
std::string read_error(const std::string& record, const std::string& text) {
  // Turns a record name, known only at run time, into the template instance that reads it. An
  // unknown name makes at() throw, which fails the test and does not pass silently.
  static const std::map<std::string, std::string (*)(const std::string&)> readers{
      {"TrafficQuota", &error_of<TrafficQuota>},
      {"NodeZone", &error_of<NodeZone>},
      {"NetworkSetting", &error_of<NetworkSetting>},
      {"GrpcSettings", &error_of<GrpcSettings>},
      {"RealitySettings", &error_of<RealitySettings>},
      {"MihomoCoreResponse", &error_of<MihomoCoreResponse>},
      {"MihomoCoreArtifact", &error_of<MihomoCoreArtifact>},
      {"ActionUrlResponse", &error_of<ActionUrlResponse>},
      {"GetAKeyResponse", &error_of<GetAKeyResponse>},
      {"NodeDto", &node_error_of},
  };
  return readers.at(record)(text);
}

class RecordArrayForm : public ::testing::TestWithParam<ArrayCase> {};

// An array may be shorter than the record only where the fields missing at its end have defaults;
// it may never be longer.
TEST_P(RecordArrayForm, LeavesOffOnlyDefaultedTrailingFields) {
  EXPECT_EQ(read_error(GetParam().record, GetParam().text), GetParam().error);
}

std::string length_error(const std::string& record, std::size_t got, std::size_t fields, bool positioned = true) {
  return fmt::format("{0}: invalid length {1}, expected struct {0} with {2} elements{3}", record, got, fields,
                     positioned ? " at line 1 column 1" : "");
}

// Accepting null and being left off are separate rules. NetworkSetting reads five nulls but
// refuses four, and GrpcSettings reads [null] but not []. TrafficQuota and NodeZone read even from
// an empty array, RealitySettings needs its first element, and MihomoCoreArtifact its first two.
// The error names the full number of fields, not the smallest accepted one: a single element for
// MihomoCoreArtifact is reported against 4, though two would do.
INSTANTIATE_TEST_SUITE_P(
    Nodeapi, RecordArrayForm,
    ::testing::Values(
        ArrayCase{"TrafficQuota", "[]", ""}, ArrayCase{"TrafficQuota", "[1]", ""},
        ArrayCase{"TrafficQuota", "[1, 2, 3, 4]", length_error("TrafficQuota", 4, 3)}, ArrayCase{"NodeZone", "[]", ""},
        ArrayCase{"NodeZone", R"([["a"]])", ""},
        ArrayCase{"NodeZone", R"([[], [], []])", length_error("NodeZone", 3, 2)},
        ArrayCase{"NetworkSetting", "[null, null, null, null, null]", ""},
        ArrayCase{"NetworkSetting", "[null, null, null, null]", length_error("NetworkSetting", 4, 5)},
        ArrayCase{"GrpcSettings", "[null]", ""}, ArrayCase{"GrpcSettings", "[]", length_error("GrpcSettings", 0, 1)},
        ArrayCase{"RealitySettings", "[null]", ""}, ArrayCase{"RealitySettings", R"(["t", ["a"], ["b"]])", ""},
        ArrayCase{"RealitySettings", "[]", length_error("RealitySettings", 0, 3)},
        ArrayCase{"MihomoCoreResponse", "[]", ""},
        ArrayCase{"MihomoCoreResponse", "[{}, 1]", length_error("MihomoCoreResponse", 2, 1)},
        ArrayCase{"MihomoCoreArtifact", R"(["https://a", "ab"])", ""},
        ArrayCase{"MihomoCoreArtifact", R"(["https://a", "ab", null, 5])", ""},
        ArrayCase{"MihomoCoreArtifact", R"(["https://a"])", length_error("MihomoCoreArtifact", 1, 4)},
        ArrayCase{"ActionUrlResponse", R"(["https://a"])", ""},
        ArrayCase{"ActionUrlResponse", "[]", length_error("ActionUrlResponse", 0, 1)},
        ArrayCase{"GetAKeyResponse", R"(["k"])", ""},
        ArrayCase{"GetAKeyResponse", R"(["k", "l"])", length_error("GetAKeyResponse", 2, 1)},
        // The node's first eighteen elements must be there; only "available" may be left off.
        ArrayCase{"NodeDto", R"([1, "n", "t", "h", 443, null, null, null, null, null, null, 0, null, null, null,
                                 null, false, null])",
                  ""},
        ArrayCase{"NodeDto", R"([1, "n", "t", "h", 443, null, null, null, null, null, null, 0, null, null, null,
                                 null, false])",
                  length_error("NodeDto", 17, 19, false)},
        ArrayCase{"NodeDto", R"([1, "n", "t", "h", 443, null, null, null, null, null, null])",
                  length_error("NodeDto", 11, 19, false)},
        ArrayCase{"NodeDto", R"([1, "n", "t", "h", 443, null, null, null, null, null, null, 0, null, null, null,
                                 null, false, null, true, 1])",
                  length_error("NodeDto", 20, 19, false)}));

// NodeDto is not in this list because its errors carry no position; its wrong types are checked
// with the rejected nodes below.
TEST(MeResponseRead, WrongTypeForAWholeRecordNamesIt) {
  for (const auto& record : {"TrafficQuota", "NodeZone", "NetworkSetting", "GrpcSettings", "RealitySettings",
                             "MihomoCoreResponse", "MihomoCoreArtifact", "ActionUrlResponse", "GetAKeyResponse"}) {
    EXPECT_EQ(read_error(record, "true"),
              fmt::format("{0}: invalid type: boolean `true`, expected struct {0} at line 1 column 1", record));
  }
}

// ---- the flexible boolean -------------------------------------------------

struct FlexCase {
  // Raw JSON text, pasted unchanged into larger documents, so a string case must bring its own
  // quotes.
  std::string json;
  bool expected;
};

void PrintTo(const FlexCase& c, std::ostream* os) { *os << testing::printable(c.json); }

class FlexibleBool : public ::testing::TestWithParam<FlexCase> {};

// Each text is run through the function itself, through "pro" in an answer and through both flags
// of a node, so the two reading paths cannot drift apart.
TEST_P(FlexibleBool, SameRuleForEveryField) {
  const auto& c = GetParam();
  auto direct = deserialize_flexible_bool(c.json);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, c.expected);

  auto me = json::read<MeResponse>(me_text("\"pro\": " + c.json));
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->pro, c.expected);

  // "available" is true when it is missing, so a false result here shows that the sent value was
  // used and not the default.
  auto flagged = read_node_text(node("\"pro_node\": " + c.json + ", \"available\": " + c.json));
  ASSERT_TRUE(flagged) << flagged.error();
  EXPECT_EQ(flagged->pro_node, c.expected);
  EXPECT_EQ(flagged->available, c.expected);
}

// True comes from the boolean true, the integer 1, and a string that is "1" or "true" in any ASCII
// case once the white space around it is gone. Anything else is false and not an error, including
// 1.0, arrays and an object with repeated members. 18446744073709551617 is 2^64 + 1, which would
// wrap round to 1 if it were cut down to 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Nodeapi, FlexibleBool,
    ::testing::Values(FlexCase{"true", true}, FlexCase{"false", false}, FlexCase{"1", true}, FlexCase{"0", false},
                      FlexCase{"2", false}, FlexCase{"-1", false}, FlexCase{"1.0", false}, FlexCase{"1e0", false},
                      FlexCase{"18446744073709551617", false}, FlexCase{R"("1")", true}, FlexCase{R"("true")", true},
                      FlexCase{R"("TRUE")", true}, FlexCase{R"("  tRuE\t\n")", true},
                      FlexCase{R"("\u00a0\u3000True\u2028")", true},  // Unicode white space around it
                      FlexCase{R"(" 1 ")", true}, FlexCase{R"("01")", false}, FlexCase{R"("1.0")", false},
                      FlexCase{R"("t rue")", false}, FlexCase{R"("\u200btrue")", false},  // zero width: not space
                      FlexCase{R"("\uff34rue")", false},                                  // fullwidth T
                      FlexCase{R"("yes")", false}, FlexCase{R"("on")", false}, FlexCase{R"("0")", false},
                      FlexCase{R"("")", false}, FlexCase{R"("false")", false}, FlexCase{"null", false},
                      FlexCase{"[]", false}, FlexCase{"[true]", false}, FlexCase{"{}", false},
                      FlexCase{R"({"a": 1, "a": 2})", false}));

// The type of the value never causes a failure; only text that is not one whole JSON document
// does, such as an unfinished word or a second value after the first. White space around the value
// is fine.
TEST(NodeapiFlexibleBool, FailsOnlyOnMalformedText) {
  EXPECT_FALSE(deserialize_flexible_bool(std::string_view("tru")));
  EXPECT_FALSE(deserialize_flexible_bool(std::string_view("true false")));
  EXPECT_TRUE(*deserialize_flexible_bool(std::string_view(" true\n")));
}

TEST(NodeapiFlexibleBool, MissingProIsFalseAndMissingAvailableIsTrue) {
  auto me = json::read<MeResponse>(me_text());
  ASSERT_TRUE(me) << me.error();
  EXPECT_FALSE(me->pro);
  auto plain = read_node_text(node());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->pro_node);
  EXPECT_TRUE(plain->available);
  // A null is a sent value, so it follows the flexible rule and gives false; the default of true
  // applies only when the member is missing.
  auto null_available = read_node_text(node(R"("available": null)"));
  ASSERT_TRUE(null_available) << null_available.error();
  EXPECT_FALSE(null_available->available);
}

// ---- NodeDto ----------------------------------------------------------------

TEST(NodeRead, EveryField) {
  // 65535 is the largest port that fits, and negative node_id and alter_id values are kept. The
  // text "1" in tls stays a string, while the text "0" in available goes through the flexible rule
  // and becomes false.
  auto n = read_node_text(R"({"node_id": -5, "node_name": " Tokyo 1 ", "node_type": "vless", "connect_add": "t.example",
      "node_port": 65535, "connect_port": "20000-20100", "method": "aes-128-gcm", "tls": "1", "encryption": "none",
      "network": "grpc", "sni_host": "sni.example", "alter_id": -2, "country": "jp", "city": "Tokyo",
      "sponsor": "S", "sponsor_link": "https://s.example", "pro_node": 1, "zone": {"free": ["a"], "pro": ["b"]},
      "available": "0", "unknown": {"x": [1]}})");
  ASSERT_TRUE(n) << n.error();
  // The values follow the order of the record's fields, the same order that the array form uses,
  // with available in nineteenth and last place.
  NodeDto expected{-5,
                   " Tokyo 1 ",
                   "vless",
                   "t.example",
                   65535,
                   "20000-20100",
                   "aes-128-gcm",
                   "1",
                   "none",
                   "grpc",
                   "sni.example",
                   -2,
                   "jp",
                   "Tokyo",
                   "S",
                   "https://s.example",
                   true,
                   NodeZone{{"a"}, {"b"}},
                   false};
  EXPECT_EQ(*n, expected);
}

// Nodes differ from the answer around them: a repeated field in MeResponse is an error, while here
// the last one wins and the earlier ones are not even checked for their type.
TEST(NodeRead, RepeatedMembersKeepTheirLastValue) {
  // The earlier "node_id" would not read; the later one counts.
  auto n = read_node_text(node(R"("node_id": "x", "node_id": 3,
                                   "zone": {"free": [], "free": ["a"], "pro": 1, "pro": []},
                                   "country": "de", "country": null)"));
  ASSERT_TRUE(n) << n.error();
  // There are three node_id members, since the builder already supplies 1; then come "x" and 3.
  EXPECT_EQ(n->node_id, 3);
  // The same rule holds one level down: the 1 sent for "pro" would not read as a list, but the
  // empty list after it replaces it.
  EXPECT_EQ(n->zone, (NodeZone{{"a"}, {}}));
  // A later null counts as the last value too and clears the earlier "de".
  EXPECT_FALSE(n->country);

  // A node with many members, repeated ones far apart.
  auto wide = read_node_text(node(R"("node_port": "x", "method": "m", "tls": "t", "encryption": "e", "network": "n",
      "sni_host": "s", "alter_id": 1, "country": "c", "city": "c", "sponsor": "s", "sponsor_link": "l",
      "pro_node": true, "zone": {}, "available": true, "a": 1, "b": 2, "node_port": 8443, "tls": null,
      "pro_node": false)"));
  ASSERT_TRUE(wide) << wide.error();
  // The ports seen are 443 from the builder, then "x", then 8443.
  EXPECT_EQ(wide->node_port, 8443);
  EXPECT_FALSE(wide->tls);
  EXPECT_FALSE(wide->pro_node);
  EXPECT_EQ(wide->method, "m");

  // Inside the array form too.
  auto in_array = read_node_text(R"([1, "n", "t", "h", 443, null, null, null, null, null, null, 0, null, null, null,
                                     null, false, {"pro": ["x"], "pro": ["y"]}])");
  ASSERT_TRUE(in_array) << in_array.error();
  EXPECT_EQ(in_array->zone, (NodeZone{{}, {"y"}}));
  EXPECT_TRUE(in_array->available);
}

// A null zone leaves the field unset, while an empty object gives a zone with two empty lists.
// Code that asks whether a node has a zone sees a difference between the two.
TEST(NodeRead, NullZoneIsNoZone) {
  auto n = read_node_text(node(R"("zone": null, "connect_port": null)"));
  ASSERT_TRUE(n) << n.error();
  EXPECT_FALSE(n->zone);
  EXPECT_FALSE(n->connect_port);
  auto empty = read_node_text(node(R"("zone": {})"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->zone, NodeZone{});
}

class NodeRejects : public ::testing::TestWithParam<Rejected> {};

// The path to the field, with an index such as zone.pro[1] for list elements, is the only help in
// finding a fault.
TEST_P(NodeRejects, WithoutPosition) {
  auto n = read_node_text(GetParam().text);
  ASSERT_FALSE(n) << GetParam().text;
  EXPECT_EQ(n.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Nodeapi, NodeRejects,
    ::testing::Values(
        Rejected{node(R"("node_id": "7")"), "NodeDto.node_id: invalid type: string \"7\", expected i64"},
        Rejected{node(R"("node_id": 9223372036854775808)"),
                 "NodeDto.node_id: invalid value: integer `9223372036854775808`, expected i64"},
        Rejected{node(R"("node_port": 70000)"), "NodeDto.node_port: invalid value: integer `70000`, expected u16"},
        Rejected{node(R"("node_port": 443.0)"), "NodeDto.node_port: invalid type: floating point `443`, expected u16"},
        Rejected{node(R"("node_port": -443)"), "NodeDto.node_port: invalid value: integer `-443`, expected u16"},
        Rejected{node(R"("connect_port": 443)"),
                 "NodeDto.connect_port: invalid type: integer `443`, expected a string"},
        Rejected{node(R"("tls": true)"), "NodeDto.tls: invalid type: boolean `true`, expected a string"},
        Rejected{node(R"("alter_id": null)"), "NodeDto.alter_id: invalid type: null, expected i64"},
        Rejected{node(R"("zone": {"free": null})"), "NodeDto.zone.free: invalid type: null, expected a sequence"},
        Rejected{node(R"("zone": {"pro": ["a", 2]})"),
                 "NodeDto.zone.pro[1]: invalid type: integer `2`, expected a string"},
        Rejected{node(R"("zone": "free")"), "NodeDto.zone: invalid type: string \"free\", expected struct NodeZone"},
        Rejected{node(R"("zone": [[], [], []])"),
                 "NodeDto.zone: invalid length 3, expected struct NodeZone with 2 elements"},
        Rejected{R"({"node_id": 1, "node_type": "t", "connect_add": "h", "node_port": 1})",
                 "NodeDto: missing field `node_name`"},
        Rejected{"1", "NodeDto: invalid type: integer `1`, expected struct NodeDto"},
        Rejected{R"("x")", "NodeDto: invalid type: string \"x\", expected struct NodeDto"},
        Rejected{"null", "NodeDto: invalid type: null, expected struct NodeDto"}));

// ---- core download targets, page addresses, issued keys ---------------------

TEST(MihomoCoreRecord, TargetsByKeyLastRepeatWins) {
  // Repeated target keys are allowed, unlike repeated fields of a record, and two of the entries
  // leave out optional members.
  auto cores = json::read<MihomoCoreResponse>(R"({"cores": {
      "darwin-x64": {"url": "https://a/1", "sha256": "aa", "size": 10},
      "Linux-x64": {"url": "https://b", "sha256": "bb", "version": "1.2", "size": null},
      "darwin-arm64": {"url": "https://c", "sha256": "cc"},
      "darwin-x64": {"url": "https://a/2", "sha256": "dd"}}})");
  ASSERT_TRUE(cores) << cores.error();
  std::vector<std::string> keys;
  for (const auto& [key, artifact] : cores->cores) keys.push_back(key);
  // "Linux-x64" comes first because L is 0x4C and d is 0x64, and "darwin-arm64" comes before
  // "darwin-x64" although it was sent later.
  EXPECT_EQ(keys, (std::vector<std::string>{"Linux-x64", "darwin-arm64", "darwin-x64"}));  // byte order
  // The later entry replaces the earlier one as a whole: its size is unset, and the 10 from the
  // first entry is not merged in.
  EXPECT_EQ(cores->cores.at("darwin-x64"), (MihomoCoreArtifact{"https://a/2", "dd", {}, {}}));
  EXPECT_EQ(cores->cores.at("Linux-x64"), (MihomoCoreArtifact{"https://b", "bb", "1.2", {}}));

  auto none = json::read<MihomoCoreResponse>("{}");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->cores.empty());
}

// Faults inside an entry name its key in brackets. Repeats are judged by level: a key inside
// "cores" may come twice, but the "cores" field itself and the fields of an entry may not.
TEST(MihomoCoreRecord, Rejects) {
  const std::vector<Rejected> cases{
      {R"({"cores": null})", "MihomoCoreResponse.cores: invalid type: null, expected a map at line 1 column 11"},
      {R"({"cores": []})", "MihomoCoreResponse.cores: invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"cores": {"x": {"url": "u", "sha256": "s", "size": "10"}}})",
       "MihomoCoreResponse.cores[\"x\"].size: invalid type: string \"10\", expected u64 at line 1 column 53"},
      {R"({"cores": {"x": {"url": "u", "sha256": "s", "size": -1}}})",
       "MihomoCoreResponse.cores[\"x\"].size: invalid value: integer `-1`, expected u64 at line 1 column 53"},
      {R"({"cores": {"x": {"url": "u"}}})",
       "MihomoCoreResponse.cores[\"x\"]: missing field `sha256` at line 1 column 17"},
      {R"({"cores": {"x": {"url": "u", "sha256": "s", "url": "v"}}})",
       "MihomoCoreResponse.cores[\"x\"]: duplicate field `url` at line 1 column 52"},
      // Every entry must read, also one that a later entry replaces.
      {R"({"cores": {"x": 1, "x": {"url": "u", "sha256": "s"}}})",
       "MihomoCoreResponse.cores[\"x\"]: invalid type: integer `1`, expected struct MihomoCoreArtifact at line 1 "
       "column 17"},
      {R"({"cores": {}, "cores": {}})", "MihomoCoreResponse: duplicate field `cores` at line 1 column 24"},
  };
  // The input is added to each message because all the rows share one test, and the error alone
  // would not tell which one failed.
  for (const auto& c : cases) {
    auto r = json::read<MihomoCoreResponse>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ActionUrlAndKeyRecord, RequiredTextsAndUrlValue) {
  auto url = json::read<ActionUrlResponse>(R"({"url": " https://pay.example/x ", "other": 1})");
  ASSERT_TRUE(url) << url.error();
  // The record keeps the spaces around the address; trimming is left to request_action_url.
  EXPECT_EQ(url->url, " https://pay.example/x ");
  // Only the known field is written, so members such as "other" do not survive a round trip
  // through the record.
  EXPECT_EQ(to_value(ActionUrlResponse{"https://a.example"}).dump(), R"({"url":"https://a.example"})");

  auto key = json::read<GetAKeyResponse>(R"({"key": "k-1"})");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key, "k-1");

  auto no_url = json::read<ActionUrlResponse>("{}");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error(), "ActionUrlResponse: missing field `url` at line 1 column 1");
  auto null_key = json::read<GetAKeyResponse>(R"({"key": null})");
  ASSERT_FALSE(null_key);
  // A null is not treated as missing: it gets a type error at the value's own column, while a
  // missing field is reported at the start of the record.
  EXPECT_EQ(null_key.error(), "GetAKeyResponse.key: invalid type: null, expected a string at line 1 column 9");
}

// ---- account-cache.json -------------------------------------------------------

// An answer with every kind of content the cache must carry over: unknown
// keys outside and inside nodes, repeated members inside a node, members out
// of order, numbers of each kind and elements that are not nodes.
constexpr std::string_view kAnswer = R"({"uuid": " u-1 ", "enable": 2, "pro": " TRUE ", "extra": {"x": 1},
  "traffic": {"remaining": 3, "used": 1, "total": 4},
  "speed_limit": 100, "device_limit": 3,
  "nodes": [
    {"node_name": "B", "node_id": 7, "node_id": 8, "zone": {"pro": [], "free": ["a"], "free": []},
     "custom": {"k": 1.5, "j": -2}, "node_port": 443, "node_type": "vless", "connect_add": "h", "Zeta": true},
    1, "x", null, [2, 1]
  ],
  "networkSetting": {"security": "reality", "realitySettings": {"shortIds": ["ab"], "target": "t"}, "grpcSettings": {}}
})";

// The exact file expected from kAnswer, so spacing and order matter. The record's own fields come
// in declaration order, but members inside a node are sorted by byte, which puts "Zeta" before
// "connect_add". Repeats are settled to the last value (node_id 8, an empty free list), unset
// optional fields are written as null, " TRUE " has become true, and the unknown "extra" outside
// the nodes is gone, while "custom" inside the node is kept.
constexpr std::string_view kCache = R"({
  "uuid": " u-1 ",
  "enable": 2,
  "pro": true,
  "traffic": {
    "used": 1,
    "total": 4,
    "remaining": 3
  },
  "speed_limit": 100,
  "device_limit": 3,
  "nodes": [
    {
      "Zeta": true,
      "connect_add": "h",
      "custom": {
        "j": -2,
        "k": 1.5
      },
      "node_id": 8,
      "node_name": "B",
      "node_port": 443,
      "node_type": "vless",
      "zone": {
        "free": [],
        "pro": []
      }
    },
    1,
    "x",
    null,
    [
      2,
      1
    ]
  ],
  "networkSetting": {
    "network": null,
    "security": "reality",
    "path": null,
    "grpcSettings": {
      "serviceName": null
    },
    "realitySettings": {
      "target": "t",
      "serverNames": [],
      "shortIds": [
        "ab"
      ]
    }
  }
})";

// Goes from text to record to file and back again. The record read from the file must equal the
// first one, so the normalising done while writing may not change what a reader sees.
TEST(AccountCache, WritesTheEightKeysAndReadsBackEqual) {
  TestEnvironment t;
  auto answer = json::read<MeResponse>(kAnswer);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(store::write_json(t.env, store::ACCOUNT_CACHE_FILE, *answer));
  EXPECT_EQ(read_text(t.file("account-cache.json")), kCache);

  auto cached = store::read_json<MeResponse>(t.env, store::ACCOUNT_CACHE_FILE);
  ASSERT_TRUE(cached) << cached.error();
  // The read gives a result around an optional, so success and the presence of a value are checked
  // separately before the double dereference below.
  ASSERT_TRUE(cached->has_value());
  EXPECT_EQ(**cached, *answer);
  // Asserts the content of the first node directly, since the equality above would also hold if
  // both records had lost the same member.
  EXPECT_EQ((*cached)->nodes[0].to_nlohmann(), nlohmann::json::parse(R"({"Zeta": true, "connect_add": "h",
      "custom": {"j": -2, "k": 1.5}, "node_id": 8, "node_name": "B", "node_port": 443, "node_type": "vless",
      "zone": {"free": [], "pro": []}})"));

  // Writing what was read back gives the same bytes.
  ASSERT_TRUE(store::write_json(t.env, store::ACCOUNT_CACHE_FILE, **cached));
  // A stable file matters because a second save must not reorder or reformat anything.
  EXPECT_EQ(read_text(t.file("account-cache.json")), kCache);
}

// The difference between no setting and an empty one has to survive in the file: the first is
// written as a single null, the second as an object with five nulls. Were both written alike,
// reading the cache would turn one into the other.
TEST(AccountCache, AbsentAndEmptyNetworkSetting) {
  auto absent = json::read<MeResponse>(me_text());
  auto empty = json::read<MeResponse>(me_text(R"("networkSetting": {"grpcSettings": null})"));
  ASSERT_TRUE(absent && empty);
  // A bare answer is written with all eight keys and their default values, so the cache does not
  // depend on which fields the service left out.
  EXPECT_EQ(json::to_ordered(*absent).dump(),
            R"({"uuid":"u","enable":1,"pro":false,"traffic":{"used":0,"total":0,"remaining":0},"speed_limit":0,)"
            R"("device_limit":0,"nodes":[],"networkSetting":null})");
  EXPECT_EQ(json::to_ordered(*empty)["networkSetting"].dump(),
            R"({"network":null,"security":null,"path":null,"grpcSettings":null,"realitySettings":null})");
}

TEST(AccountCache, CorruptCacheIsAnInvalidJsonError) {
  TestEnvironment t;
  // This is valid JSON that does not fit the record, since nodes may not be null. It is reported
  // under the same code as broken text would suggest, so callers cannot tell from the name that
  // the syntax was at fault.
  write_text(t.file("account-cache.json"), R"({"uuid": "u", "traffic": {}, "nodes": null})");
  auto cached = store::read_json<MeResponse>(t.env, store::ACCOUNT_CACHE_FILE);
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().code, "DATA_STORE_INVALID_JSON");
}

// Two answers that differ only in how a node was written are equal. Member order does not count,
// and for a repeated member only the last value does.
TEST(AccountEquality, NodesCompareAsJsonValues) {
  auto a = json::read<MeResponse>(me_text(R"("nodes": [{"a": 1, "b": 2}])"));
  // The 0 sent first for "a" is replaced by the 1 after it, so this node equals {"a": 1, "b": 2}
  // despite its different text.
  auto same = json::read<MeResponse>(me_text(R"("nodes": [{"b": 2, "a": 0, "a": 1}])"));
  auto other = json::read<MeResponse>(me_text(R"("nodes": [{"a": 1, "b": 3}])"));
  ASSERT_TRUE(a && same && other);
  EXPECT_EQ(*a, *same);
  // Negates == directly, so the test exercises the same operator as the line above.
  EXPECT_FALSE(*a == *other);
}

}  // namespace
}  // namespace vesk::nodeapi
