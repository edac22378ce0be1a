/*
 * Checks the JSON reader from both of its entrances. parse turns a text into a tree of Value
 * objects, while object_members cuts one object into pairs of key and raw value text without
 * building a tree. Failures come back as a string that ends in a line and column, both counted
 * from 1, and the tests compare that whole string, so a changed word or an offset moved by one
 * breaks them. The last test goes from nlohmann::json to Value and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "printable.hpp"

namespace vesk::json {
namespace {

struct Bad {
  std::string text;
  std::string error;  // expected error text, position included
};

void PrintTo(const Bad& c, std::ostream* os) { *os << testing::printable(c.text); }

class ParseRejects : public ::testing::TestWithParam<Bad> {};

TEST_P(ParseRejects, WithMessageAndPosition) {
  auto parsed = parse(GetParam().text);
  ASSERT_FALSE(parsed) << GetParam().text;
  EXPECT_EQ(parsed.error(), GetParam().error);
}

// The column names the character where reading stopped, not the start of the faulty construct. In
// {"a":1,} the comma is column 7 but the error gives 8, the closing brace; in the tru case the
// line break at column 11 stands where the e was due. An input that ends early is reported one
// past its last character, so "abc without its closing quote gives 5. A number out of range is the
// exception and points at its first digit.
INSTANTIATE_TEST_SUITE_P(
    Json, ParseRejects,
    ::testing::Values(
        Bad{"", "EOF while parsing a value at line 1 column 1"},
        Bad{"  \n ", "EOF while parsing a value at line 2 column 2"},
        Bad{"{} x", "trailing characters at line 1 column 4"}, Bad{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Bad{"[1,]", "trailing comma at line 1 column 4"}, Bad{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Bad{"{a:1}", "key must be a string at line 1 column 2"}, Bad{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Bad{"{\n  \"a\": tru\n}", "expected ident at line 2 column 11"},
        Bad{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Bad{"\"\\x\"", "invalid escape at line 1 column 3"},
        Bad{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        Bad{"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
        Bad{"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        Bad{"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        Bad{"\"abc", "EOF while parsing a string at line 1 column 5"}, Bad{"01", "invalid number at line 1 column 2"},
        Bad{"1.", "invalid number at line 1 column 3"}, Bad{"-", "EOF while parsing a value at line 1 column 2"},
        Bad{"1e999", "number out of range at line 1 column 1"}, Bad{"NaN", "expected value at line 1 column 1"}));

TEST(JsonParse, NumbersKeepTheirKind) {
  // The fifth number is 2^64 - 1 and still fits UInt; the sixth is one more and becomes Float
  // instead of failing. A fraction or an exponent makes a Float even when the value is whole, and
  // -0 counts as the unsigned 0.
  auto v = parse("[0, -0, 7, -7, 18446744073709551615, 18446744073709551616, 1.0, 1e3, -9223372036854775808]");
  ASSERT_TRUE(v) << v.error();
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].kind(), Value::Kind::UInt);
  EXPECT_EQ(a[1].kind(), Value::Kind::UInt);
  EXPECT_EQ(a[2].as_uint(), 7u);
  EXPECT_EQ(a[3].as_int(), -7);
  EXPECT_EQ(a[4].as_uint(), 18446744073709551615ull);
  EXPECT_EQ(a[5].kind(), Value::Kind::Float);  // beyond u64
  EXPECT_EQ(a[6].kind(), Value::Kind::Float);
  EXPECT_EQ(a[7].kind(), Value::Kind::Float);
  EXPECT_EQ(a[8].as_int(), INT64_MIN);
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "ключ"])");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->as_array()[0].as_string(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v->as_array()[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v->as_array()[2].as_string(), "ключ");
}

TEST(JsonParse, ObjectsKeepEveryMemberAndPositions) {
  auto v = parse("{\n  \"a\": 1,\n  \"a\": 2\n}");
  ASSERT_TRUE(v) << v.error();
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].second.position().line, 3u);
  EXPECT_EQ(members[1].second.position().column, 8u);
  EXPECT_EQ(v->find_last("a")->as_uint(), 2u);
  EXPECT_EQ(v->to_nlohmann(), nlohmann::json({{"a", 2}}));
}

TEST(JsonParse, NestingBeyondTheLimitIsRefused) {
  // The limit is 128 open brackets, so the 129th is refused at its own column and the rest is not
  // reached.
  std::string deep(100000, '[');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 129");
  std::string fits = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(fits));
}

TEST(JsonObjectMembers, StepOverValuesOfAnyDepthAndKeepTheirText) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string text = "{\"id\": 7, \"args\": {\"p\": " + deep + "}, \"s\": \"} ]\\\" [\", \"id\": 8 }";
  auto members = object_members(text);
  ASSERT_TRUE(members) << members.error();
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0], (RawMembers::value_type{"id", "7"}));
  EXPECT_EQ((*members)[1].first, "args");
  // The raw text runs from the value's first character to its last, which is why the final 8 comes
  // back without the space before the closing brace. Both id members are kept, in the order of the
  // text.
  EXPECT_EQ((*members)[1].second, "{\"p\": " + deep + "}");
  EXPECT_FALSE(parse((*members)[1].second));  // still too deep for the reader
  // Brackets and escaped quotes inside strings do not count.
  EXPECT_EQ(parse((*members)[2].second)->as_string(), "} ]\" [");
  EXPECT_EQ((*members)[3], (RawMembers::value_type{"id", "8"}));
  EXPECT_TRUE(object_members(" {} ")->empty());
}

TEST(JsonObjectMembers, RefuseWhatIsNoWholeObject) {
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"[1]", "expected an object at line 1 column 1"},
           {"{\"a\": [1}", "unexpected `}` at line 1 column 9"},
           {"{\"a\": [[]", "EOF while parsing a value at line 1 column 10"},
           {"{\"a\": {\"b\": \"\xff\"}}", "invalid UTF-8 in string at line 1 column 14"},
           {"{\"a\": tru}", "expected ident at line 1 column 10"},
           {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
           {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
           {"{\"a\" 1}", "expected `:` at line 1 column 6"},
       }) {
    auto members = object_members(text);
    ASSERT_FALSE(members) << text;
    EXPECT_EQ(members.error(), error) << text;
  }
}

TEST(JsonParse, RoundTripsThroughPlainJson) {
  auto j = nlohmann::json::parse(R"({"b": [true, null, -1, 2.5, "x"], "a": {}})");
  EXPECT_EQ(Value::from_nlohmann(j).to_nlohmann(), j);
}

}  // namespace
}  // namespace vesk::json
