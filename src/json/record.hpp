// The strict record reader, used by every record of the application.
//
// Rules: keys a record does not know are ignored; a key that occurs twice in
// one object is rejected; a missing field takes its default when it has one
// and fails the record when it is required; null is accepted only where the
// field's type is optional; numbers are never read from texts nor texts from
// numbers; integers are never read from 1.0 or 1e3 and never out of range.
// Every record also reads from an array of its fields in declaration order,
// where trailing fields with defaults may be left off.
//
// Three kinds of field: required (must be present), optional (has a default
// and may be missing in both forms) and nullable (an optional value without a
// default: a missing key means absent, but the array form must hold it).
//
// A record type T takes part by providing, in its own namespace,
//   bool decode(const json::Value&, T&, json::Context&);
// built with RecordReader, and
//   void to_json(nlohmann::ordered_json&, const T&);
// for writing in declaration order.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/value.hpp"

namespace vesk::json {

// Where a read is and why it failed. The fault text names the record and
// the field ("UserSettings.theme: ...") and ends with the line and column of
// the offending value when it was read from text.
class Context {
 public:
  // Payloads in the array form must hold exactly one element per field.
  bool exact_arrays = false;

  bool fail(const Value& at, std::string_view what);
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

  void push(std::string segment) { path_.push_back(std::move(segment)); }
  void pop() { path_.pop_back(); }
  bool at_root() const { return path_.empty(); }

 private:
  std::vector<std::string> path_;
  std::string error_;
  bool failed_ = false;
};

// ---- scalar and container decoders --------------------------------------

bool decode(const Value& v, std::string& out, Context& ctx);
bool decode(const Value& v, bool& out, Context& ctx);
bool decode(const Value& v, double& out, Context& ctx);
// Any JSON value as it stands; inside it, of repeated keys the last counts.
bool decode(const Value& v, nlohmann::json& out, Context& ctx);
bool decode(const Value& v, Value& out, Context& ctx);

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::same_as<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::same_as<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::same_as<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::same_as<I, std::int8_t>)
    return "i8";
  else if constexpr (std::same_as<I, std::int16_t>)
    return "i16";
  else if constexpr (std::same_as<I, std::int32_t>)
    return "i32";
  else if constexpr (std::same_as<I, std::int64_t>)
    return "i64";
  else
    return "an integer";
}

template <class I>
requires(std::integral<I> && !std::same_as<I, bool>) bool decode(const Value& v, I& out, Context& ctx) {
  using Limits = std::numeric_limits<I>;
  switch (v.kind()) {
    case Value::Kind::UInt:
      if (v.as_uint() > static_cast<std::uint64_t>(Limits::max())) break;
      out = static_cast<I>(v.as_uint());
      return true;
    case Value::Kind::Int:
      if constexpr (std::is_signed_v<I>) {
        if (v.as_int() < static_cast<std::int64_t>(Limits::min())) break;
        out = static_cast<I>(v.as_int());
        return true;
      }
      break;
    default: return ctx.fail(v, fmt::format("invalid type: {}, expected {}", describe(v), integer_name<I>()));
  }
  return ctx.fail(v, fmt::format("invalid value: {}, expected {}", describe(v), integer_name<I>()));
}

template <class T>
bool decode(const Value& v, std::optional<T>& out, Context& ctx) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T item{};
  if (!decode(v, item, ctx)) return false;
  out = std::move(item);
  return true;
}

template <class T>
bool decode(const Value& v, std::vector<T>& out, Context& ctx) {
  if (!v.is_array()) return ctx.fail(v, fmt::format("invalid type: {}, expected a sequence", describe(v)));
  const auto& items = v.as_array();
  out.clear();
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    ctx.push(fmt::format("[{}]", i));
    T item{};
    bool ok = decode(items[i], item, ctx);
    ctx.pop();
    if (!ok) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// An enumeration written as one of a fixed set of exact strings.
template <class E, std::size_t N>
bool decode_enum(const Value& v, E& out, Context& ctx, const std::array<std::pair<std::string_view, E>, N>& names) {
  if (!v.is_string()) return ctx.fail(v, fmt::format("invalid type: {}, expected a string", describe(v)));
  for (const auto& [name, value] : names) {
    if (v.as_string() == name) {
      out = value;
      return true;
    }
  }
  std::string expected;
  for (const auto& [name, value] : names) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  return ctx.fail(v, fmt::format("unknown variant `{}`, expected one of {}", v.as_string(), expected));
}

template <class E, std::size_t N>
std::string_view enum_name(E value, const std::array<std::pair<std::string_view, E>, N>& names) {
  for (const auto& [name, item] : names) {
    if (item == value) return name;
  }
  return {};
}

// ---- records ------------------------------------------------------------

// Reads one record from an object (by key) or an array (by position).
// Fields are visited in declaration order; the first fault ends the read.
class RecordReader {
 public:
  RecordReader(const Value& v, Context& ctx, std::string_view record);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // A field that must be present.
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return field(key, out, Presence::Required);
  }
  // A field whose current value in `out` is its default when it is missing.
  template <class T>
  RecordReader& optional(std::string_view key, T& out) {
    return field(key, out, Presence::Defaulted);
  }
  // An optional value: absent when its key is missing or null; the array
  // form must still hold an element for it.
  template <class T>
  RecordReader& nullable(std::string_view key, std::optional<T>& out) {
    return field(key, out, Presence::Nullable);
  }
  // True when the record read whole; checks the array form's length.
  bool finish();

 private:
  enum class Presence { Required, Defaulted, Nullable };

  template <class T>
  RecordReader& field(std::string_view key, T& out, Presence presence) {
    if (ctx_.failed()) return *this;
    const Value* item = locate(key, presence);
    if (item == nullptr) return *this;
    ctx_.push(fmt::format(".{}", key));
    bool ok = decode(*item, out, ctx_);
    if (ok) ctx_.pop();
    return *this;
  }

  // The value of the field, or null when it is missing (failing the read
  // when the field must be present).
  const Value* locate(std::string_view key, Presence presence);

  const Value& value_;
  Context& ctx_;
  std::string_view record_;
  std::size_t index_ = 0;
  bool short_array_ = false;  // the array form lacks an element it must hold
  bool pushed_name_ = false;
};

// ---- entry points -------------------------------------------------------

template <class T>
Expected<T, std::string> read(const Value& v) {
  T out{};
  Context ctx;
  if (!decode(v, out, ctx)) return ctx.error();
  return out;
}

template <class T>
Expected<T, std::string> read(std::string_view text, ParseOptions options = {}) {
  auto parsed = parse(text, options);
  if (!parsed) return std::move(parsed).error();
  return read<T>(*parsed);
}

// ---- writers ------------------------------------------------------------

// A record's JSON in declaration order.
template <class T>
nlohmann::ordered_json to_ordered(const T& record) {
  nlohmann::ordered_json out;
  to_json(out, record);
  return out;
}

// An optional field's JSON: its value (a record through its to_json), or null.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The same JSON with every object's keys in ascending byte order, as channel
// replies and error details carry it.
nlohmann::json sorted(const nlohmann::ordered_json& value);

// Pretty text with two-space indentation and no final line break, or the
// writer's fault (a text that is not valid UTF-8).
Expected<std::string, std::string> pretty(const nlohmann::ordered_json& value);

}  // namespace vesk::json
