/*
 * Checks how JSON text becomes a typed record and how JSON is written back. The decode overloads
 * describe a record by a chain of RecordReader calls, and read<Sample> takes a value through them,
 * with the nested Inner handled by its own overload. The order of the chain matters: it fixes the
 * slot of each field in the array form. Errors carry the path to the field and the position of the
 * offending value, and are compared as whole strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "printable.hpp"

namespace vesk::json {
namespace {

// A small record touching each kind of field the application's records use.
struct Inner {
  std::uint64_t used = 0;
};

bool decode(const Value& v, Inner& out, Context& ctx) {
  // The name given here does not show up when the record is nested: a fault inside it is reported
  // under the outer path, as in Sample.inner: missing field.
  RecordReader r(v, ctx, "Inner");
  r.required("used", out.used);
  return r.finish();
}

struct Sample {
  std::string name;                 // required
  std::uint16_t port = 9090;        // default
  std::optional<std::string> note;  // nullable: the array form must hold it
  bool enabled = true;              // default, not nullable
  std::vector<std::uint32_t> ids;   // default
  std::optional<Inner> inner;       // nested, nullable
  nlohmann::json raw;               // any value, last key wins inside
};

bool decode(const Value& v, Sample& out, Context& ctx) {
  // An object may leave out the optional fields, and an array may stop early, but not before the
  // last field that is required or nullable. Here that is note, the third, so three to seven
  // elements are accepted and ["n", 80] is refused. Moving a line of the chain changes which array
  // element fills which field.
  RecordReader r(v, ctx, "Sample");
  r.required("name", out.name)
      .optional("port", out.port)
      .nullable("note", out.note)
      .optional("enabled", out.enabled)
      .optional("ids", out.ids)
      .optional("inner", out.inner)
      .optional("raw", out.raw);
  return r.finish();
}

TEST(JsonRecord, ReadsObjectFormWithDefaults) {
  // An unknown key is skipped together with its value, and the repeated x deep inside that value
  // is no error. Fields that are absent keep the initializers of Sample.
  auto s = read<Sample>(R"({"name": "n", "unknown": [1, {"x": 1, "x": 2}], "note": null})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->port, 9090);
  EXPECT_FALSE(s->note);
  EXPECT_TRUE(s->enabled);
  EXPECT_TRUE(s->ids.empty());
  EXPECT_FALSE(s->inner);
}

TEST(JsonRecord, ReadsArrayFormInDeclarationOrder) {
  auto s = read<Sample>(R"(["n", 80, "hi", false, [1, 2], {"used": 5}])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->port, 80);
  EXPECT_EQ(s->note, "hi");
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->ids, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(s->inner->used, 5u);
  // The null fills the slot of note; the four fields after it are left out and keep their
  // defaults.
  auto short_form = read<Sample>(R"(["n", 80, null])");
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_TRUE(short_form->enabled);
  EXPECT_FALSE(short_form->note);
}

TEST(JsonRecord, RawValuesTakeTheLastOfRepeatedKeys) {
  // Repeated keys are refused among a record's own members but tolerated inside a field of type
  // nlohmann::json, where the last one wins at both levels shown.
  auto s = read<Sample>(R"({"name": "n", "raw": {"id": 1, "id": 2, "in": {"k": 1, "k": 3}}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->raw, nlohmann::json::parse(R"({"id": 2, "in": {"k": 3}})"));
}

struct Rejected {
  std::string text;
  std::string error;
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << testing::printable(c.text); }

class RecordRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(RecordRejects, NamingRecordFieldAndPosition) {
  auto s = read<Sample>(GetParam().text);
  ASSERT_FALSE(s) << GetParam().text;
  EXPECT_EQ(s.error(), GetParam().error);
}

// A wrong kind of value is an invalid type, while an integer that does not fit is an invalid
// value: 65536 and -1 are integers outside u16, but 80.0 is a floating point even though it is
// whole. A duplicate is reported at the second value, column 23 for name, and a missing field at
// the opening brace of its object. The last case fails on the text after the object, so its
// message names no record.
INSTANTIATE_TEST_SUITE_P(
    Json, RecordRejects,
    ::testing::Values(
        Rejected{R"({})", "Sample: missing field `name` at line 1 column 1"},
        Rejected{R"({"name": "a", "name": "b"})", "Sample: duplicate field `name` at line 1 column 23"},
        Rejected{R"({"name": 5})", "Sample.name: invalid type: integer `5`, expected a string at line 1 column 10"},
        Rejected{R"({"name": "a", "port": "80"})",
                 "Sample.port: invalid type: string \"80\", expected u16 at line 1 column 23"},
        Rejected{R"({"name": "a", "port": 80.0})",
                 "Sample.port: invalid type: floating point `80`, expected u16 at line 1 column 23"},
        Rejected{R"({"name": "a", "port": 1e3})",
                 "Sample.port: invalid type: floating point `1000`, expected u16 at line 1 column 23"},
        Rejected{R"({"name": "a", "port": 65536})",
                 "Sample.port: invalid value: integer `65536`, expected u16 at line 1 column 23"},
        Rejected{R"({"name": "a", "port": -1})",
                 "Sample.port: invalid value: integer `-1`, expected u16 at line 1 column 23"},
        Rejected{R"({"name": "a", "enabled": null})",
                 "Sample.enabled: invalid type: null, expected a boolean at line 1 column 26"},
        Rejected{R"({"name": "a", "enabled": "true"})",
                 "Sample.enabled: invalid type: string \"true\", expected a boolean at line 1 column 26"},
        Rejected{R"({"name": "a", "ids": [1, "2"]})",
                 "Sample.ids[1]: invalid type: string \"2\", expected u32 at line 1 column 26"},
        Rejected{R"({"name": "a", "inner": {"used": 1, "used": 2}})",
                 "Sample.inner: duplicate field `used` at line 1 column 44"},
        Rejected{R"({"name": "a", "inner": {}})", "Sample.inner: missing field `used` at line 1 column 24"},
        Rejected{R"([])", "Sample: invalid length 0, expected struct Sample with 7 elements at line 1 column 1"},
        Rejected{R"(["n", 80])", "Sample: invalid length 2, expected struct Sample with 7 elements at line 1 column 1"},
        Rejected{R"(["n", 1, null, true, [], null, null, "extra"])",
                 "Sample: invalid length 8, expected struct Sample with 7 elements at line 1 column 1"},
        Rejected{R"("n")", "Sample: invalid type: string \"n\", expected struct Sample at line 1 column 1"},
        Rejected{R"({"name": "a"} {})", "trailing characters at line 1 column 15"}));

TEST(JsonRecord, ExactArraysMustHoldEveryField) {
  Context ctx;
  // Six elements satisfy the default rule, as the array test above shows; with this flag all seven
  // are demanded.
  ctx.exact_arrays = true;
  Sample s;
  auto v = parse(R"(["n", 80, null, true, [], null])");
  ASSERT_TRUE(v);
  EXPECT_FALSE(decode(*v, s, ctx));
  EXPECT_EQ(ctx.error(), "Sample: invalid length 6, expected struct Sample with 7 elements at line 1 column 1");
}

TEST(JsonRecord, ValuesWithoutTextHaveNoPosition) {
  // A value converted from nlohmann::json has no source text, so the message ends without a line
  // and column.
  auto s = read<Sample>(Value::from_nlohmann(nlohmann::json{{"name", 1}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Sample.name: invalid type: integer `1`, expected a string");
}

TEST(JsonRecord, ManyMembersStillFindDuplicates) {
  std::string text = "{\"name\": \"a\"";
  // With name, k0 to k39 and the second k7 the object holds 42 members. No field is called k7, so
  // this also shows that unknown keys are checked for repeats at the record's own level.
  for (int i = 0; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\": 0";
  text += ",\"k7\": 1}";
  auto s = read<Sample>(text);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("duplicate field `k7`"), std::string::npos) << s.error();
}

TEST(JsonWriters, SortedAndPretty) {
  nlohmann::ordered_json j;
  j["state"] = "connected";
  j["detail"] = nullptr;
  j["connectedAtMs"] = 5;
  j["nested"] = {{"z", 1}, {"a", nlohmann::ordered_json::object()}};
  j["list"] = nlohmann::ordered_json::array();
  // ordered_json keeps the order of insertion, so the sorting has to reach nested objects too: z
  // was inserted before a and comes out after it.
  EXPECT_EQ(sorted(j).dump(),
            R"({"connectedAtMs":5,"detail":null,"list":[],"nested":{"a":{},"z":1},"state":"connected"})");
  // In contrast to sorted, pretty keeps the order of insertion; empty objects and arrays stay on
  // one line.
  auto text = pretty(j);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"state\": \"connected\",\n  \"detail\": null,\n  \"connectedAtMs\": 5,\n  \"nested\": {\n"
            "    \"z\": 1,\n    \"a\": {}\n  },\n  \"list\": []\n}");
  // The byte FF is not valid UTF-8, which cannot be written as JSON; the failure comes back in the
  // result.
  EXPECT_FALSE(pretty(nlohmann::ordered_json("\xff")));
}

}  // namespace
}  // namespace vesk::json
