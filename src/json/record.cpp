/*
 * Turns parsed JSON values into scalars and records and keeps one fault per read. A reader checks
 * the record's shape and repeated keys, locates fields by key or by array position, hands them to
 * decoders, and settles the array length in finish(). Readers and decoders share a Context that
 * holds the path to the current value and the first fault; after a fault the remaining fields are
 * skipped. finish() must come last, since the length check relies on the number of fields asked
 * for.
 */
#include "json/record.hpp"

#include <algorithm>

namespace vesk::json {

bool Context::fail(const Value& at, std::string_view what) {
  if (failed_) return false;
  failed_ = true;
  std::string path;
  for (const auto& segment : path_) path += segment;
  error_ = path.empty() ? std::string(what) : fmt::format("{}: {}", path, what);
  auto pos = at.position();
  if (pos.line != 0) error_ += fmt::format(" at line {} column {}", pos.line, pos.column);
  return false;
}

bool decode(const Value& v, std::string& out, Context& ctx) {
  if (!v.is_string()) return ctx.fail(v, fmt::format("invalid type: {}, expected a string", describe(v)));
  out = v.as_string();
  return true;
}

bool decode(const Value& v, bool& out, Context& ctx) {
  if (v.kind() != Value::Kind::Bool)
    return ctx.fail(v, fmt::format("invalid type: {}, expected a boolean", describe(v)));
  out = v.as_bool();
  return true;
}

// Whole numbers are accepted too; those beyond 2^53 may be rounded.
bool decode(const Value& v, double& out, Context& ctx) {
  switch (v.kind()) {
    case Value::Kind::Float: out = v.as_float(); return true;
    case Value::Kind::Int: out = static_cast<double>(v.as_int()); return true;
    case Value::Kind::UInt: out = static_cast<double>(v.as_uint()); return true;
    default: return ctx.fail(v, fmt::format("invalid type: {}, expected f64", describe(v)));
  }
}

bool decode(const Value& v, nlohmann::json& out, Context&) {
  out = v.to_nlohmann();
  return true;
}

bool decode(const Value& v, Value& out, Context&) {
  out = v;
  return true;
}

namespace {

// The first member whose key repeats an earlier one, or null.
const Value::Member* first_duplicate(const Value::Object& members) {
  // At most 120 key comparisons for 16 members, with no allocation; scanning upwards finds the
  // earliest repeat.
  if (members.size() <= 16) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first) return &members[i];
      }
    }
    return nullptr;
  }
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal keys become neighbours and stay in text order, so the first of a group is never taken
  // for the repeat. Keys b, a, b, a sort to indices 1, 3, 0, 2; the repeats are 3 and 2, and 2 is
  // reported.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  const Value::Member* found = nullptr;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (members[order[i]].first == members[order[i - 1]].first) {
      // Report the duplicate that comes first in the text.
      if (found == nullptr || order[i] < static_cast<std::size_t>(found - members.data())) found = &members[order[i]];
    }
  }
  return found;
}

}  // namespace

RecordReader::RecordReader(const Value& v, Context& ctx, std::string_view record)
    : value_(v), ctx_(ctx), record_(record) {
  if (ctx_.failed()) return;
  // Only the outermost record puts its name on the path; nested ones are already named by their
  // field.
  if (ctx_.at_root()) {
    ctx_.push(std::string(record_));
    pushed_name_ = true;
  }
  if (v.is_object()) {
    if (const auto* dup = first_duplicate(v.as_object())) {
      ctx_.fail(dup->second, fmt::format("duplicate field `{}`", dup->first));
    }
  } else if (!v.is_array()) {
    ctx_.fail(v, fmt::format("invalid type: {}, expected struct {}", describe(v), record_));
  }
}

const Value* RecordReader::locate(std::string_view key, Presence presence) {
  const Value* found = nullptr;
  // Taking the first match is enough, because the constructor has already failed any object with a
  // repeated key.
  if (value_.is_object()) {
    for (const auto& [name, item] : value_.as_object()) {
      if (name == key) {
        found = &item;
        break;
      }
    }
    if (found == nullptr && presence == Presence::Required) ctx_.fail(value_, fmt::format("missing field `{}`", key));
  } else {
    const auto& items = value_.as_array();
    if (index_ < items.size()) {
      found = &items[index_];
    } else if (presence != Presence::Defaulted || ctx_.exact_arrays) {
      short_array_ = true;  // reported by finish(), which knows how many fields there are
    }
  }
  // Advances for missing fields as well, so that after the last field it equals the number of
  // fields.
  ++index_;
  return found;
}

bool RecordReader::finish() {
  if (ctx_.failed()) return false;
  // Three fields read from four elements give "invalid length 4, expected struct ... with 3
  // elements".
  if (value_.is_array() && (short_array_ || value_.as_array().size() > index_)) {
    return ctx_.fail(value_, fmt::format("invalid length {}, expected struct {} with {} elements",
                                         value_.as_array().size(), record_, index_));
  }
  if (pushed_name_) ctx_.pop();
  return true;
}

nlohmann::json sorted(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      // nlohmann::json keeps object keys sorted, so copying into it does the ordering, level by
      // level.
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[key] = sorted(item);
      return out;
    }
    case nlohmann::ordered_json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(sorted(item));
      return out;
    }
    case nlohmann::ordered_json::value_t::boolean: return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::ordered_json::value_t::number_float: return value.get<double>();
    case nlohmann::ordered_json::value_t::string: return value.get<std::string>();
    default: return nullptr;
  }
}

Expected<std::string, std::string> pretty(const nlohmann::ordered_json& value) {
  try {
    // dump() throws on text that is not valid UTF-8; the exception becomes the error result.
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace vesk::json
