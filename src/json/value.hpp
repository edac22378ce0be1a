// The JSON document as the strict reader sees it: every value keeps the line
// and column it started at, and objects keep every member in source order,
// duplicates included, so that each record decides how to treat them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace vesk::json {

// 1-based line and column; 0 when the value was not read from text.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;
  explicit Value(std::nullptr_t, Position pos) : pos_(pos) {}
  explicit Value(bool b, Position pos = {}) : pos_(pos), data_(b) {}
  explicit Value(std::int64_t i, Position pos = {}) : pos_(pos), data_(i) {}   // negative integers
  explicit Value(std::uint64_t u, Position pos = {}) : pos_(pos), data_(u) {}  // non-negative integers
  explicit Value(double d, Position pos = {}) : pos_(pos), data_(d) {}
  explicit Value(std::string s, Position pos = {}) : pos_(pos), data_(std::move(s)) {}
  explicit Value(const char* s, Position pos = {}) : Value(std::string(s), pos) {}
  explicit Value(Array a, Position pos = {}) : pos_(pos), data_(std::move(a)) {}
  explicit Value(Object o, Position pos = {}) : pos_(pos), data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  Position position() const { return pos_; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_string() const { return kind() == Kind::String; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }

  // The last member named `key`, or null when there is none.
  const Value* find_last(std::string_view key) const;

  // Plain JSON value; of repeated keys the last occurrence counts.
  nlohmann::json to_nlohmann() const;
  // From a plain JSON value; positions are unknown.
  static Value from_nlohmann(const nlohmann::json& j);

 private:
  Position pos_{};
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

// Reader limits. Nesting deeper than max_depth is refused before it can
// exhaust the stack.
struct ParseOptions {
  std::size_t max_depth = 128;
};

// Parses exactly one JSON value (RFC 8259), with optional white space around
// it. Strings must be valid UTF-8; escapes must form valid code points. The
// error text ends with "at line L column C".
Expected<Value, std::string> parse(std::string_view text, ParseOptions options = {});

// The members of the JSON object `text` holds, in source order and with
// duplicates, each with the text of its value as it stands. The values are
// stepped over, not read: one nested deeper than any reader limit is walked
// without recursion, so the members beside it can still be read (with
// `parse`). Inside an array or object value only its strings and the pairing
// of its brackets are checked; the object itself must be the whole text.
using RawMembers = std::vector<std::pair<std::string, std::string_view>>;
Expected<RawMembers, std::string> object_members(std::string_view text);

// A short description of a value for fault texts: `integer 5`, `string "x"`, `map`.
std::string describe(const Value& value);

}  // namespace vesk::json
