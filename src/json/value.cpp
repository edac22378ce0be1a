/*
 * Parses JSON text into Value trees that remember where they stood in the text, converts them to
 * and from nlohmann::json, and words values for fault messages. A Parser walks the text once with
 * a single cursor: run() builds a whole tree by recursive descent under a depth limit, while
 * members() splits only the outermost object and leaves its values as raw text. Every parsing step
 * returns false on a fault after writing the message with the cursor's line and column, and
 * callers pass that straight up. Objects keep repeated keys in text order, leaving it to the users
 * of a Value to reject them or pick one.
 */
#include "json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace vesk::json {

// Walks backwards so that the last of several equal keys wins: for {"a":1,"a":2} the key "a" gives
// 2. The value must be an object, and the pointer refers into it, so it is good only while the
// object stays alive and unchanged.
const Value* Value::find_last(std::string_view key) const {
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

nlohmann::json Value::to_nlohmann() const {
  switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return as_bool();
    case Kind::Int: return as_int();
    case Kind::UInt: return as_uint();
    case Kind::Float: return as_float();
    case Kind::String: return as_string();
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : as_array()) out.push_back(item.to_nlohmann());
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning by key lets a later repeat overwrite an earlier one, the same choice find_last
      // makes.
      for (const auto& [key, item] : as_object()) out[key] = item.to_nlohmann();
      return out;
    }
  }
  return nullptr;
}

Value Value::from_nlohmann(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: {
      auto i = j.get<std::int64_t>();
      // Keeps the rule parse_number also follows: non-negative integers are UInt and only negative
      // ones are Int. The integer decoders depend on it, since those for unsigned types refuse the
      // Int kind outright.
      return i < 0 ? Value(i) : Value(static_cast<std::uint64_t>(i));
    }
    case nlohmann::json::value_t::number_unsigned: return Value(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array items;
      items.reserve(j.size());
      for (const auto& item : j) items.push_back(from_nlohmann(item));
      return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Object members;
      members.reserve(j.size());
      for (const auto& [key, item] : j.items()) members.emplace_back(key, from_nlohmann(item));
      return Value(std::move(members));
    }
    default: return Value();
  }
}

// The result fills the "invalid type: ..., expected ..." messages of the decoders. Strings are
// quoted and escaped through nlohmann's writer, so control characters cannot break up the message.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
    case Value::Kind::Int: return fmt::format("integer `{}`", value.as_int());
    case Value::Kind::UInt: return fmt::format("integer `{}`", value.as_uint());
    case Value::Kind::Float: return fmt::format("floating point `{}`", value.as_float());
    case Value::Kind::String: {
      const auto& s = value.as_string();
      if (s.size() <= 64) return fmt::format("string {}", nlohmann::json(s).dump());
      // The cut is made at 64 bytes and may split a multi-byte character. The replace handler puts
      // a substitution character there, where the default handler would throw.
      return fmt::format(
          "string {}...",
          nlohmann::json(s.substr(0, 64)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

namespace {

// Works for one pass over one text: the cursor is never reset, so each parse takes a new Parser.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : text_(text), options_(options) {}

  Expected<Value, std::string> run() {
    skip_ws();
    Value v;
    if (!parse_value(v, 0)) return std::move(error_);
    skip_ws();
    // The comma operator runs fail() first, which fills error_, and only then is the message moved
    // out as the result. The same form is used throughout members().
    if (pos_ != text_.size()) return fail("trailing characters"), std::move(error_);
    return v;
  }

  // Decodes the keys but returns each value as its unparsed text, so {"request": {"channel": "x"}}
  // gives "request" with {"channel": "x"}. Nested values are not parsed here, which lets a caller
  // still reach the outer members of a text that parse() refuses for its depth. Repeated keys are
  // all returned, in text order.
  Expected<RawMembers, std::string> members() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value"), std::move(error_);
    if (peek() != '{') return fail("expected an object"), std::move(error_);
    ++pos_;
    RawMembers out;
    skip_ws();
    // An empty object is settled before the loop, because inside the loop a key must follow, both
    // at the start and after a comma.
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        if (at_end()) return fail("EOF while parsing an object"), std::move(error_);
        if (peek() != '"') return fail("key must be a string"), std::move(error_);
        std::string key;
        if (!parse_string(key)) return std::move(error_);
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object"), std::move(error_);
        if (peek() != ':') return fail("expected `:`"), std::move(error_);
        ++pos_;
        skip_ws();
        const std::size_t begin = pos_;
        if (!skip_value()) return std::move(error_);
        // The slice starts after the white space and ends right behind the value, so it holds the
        // value's text alone.
        out.emplace_back(std::move(key), text_.substr(begin, pos_ - begin));
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object"), std::move(error_);
        const char c = peek();
        if (c == ',') {
          ++pos_;
          skip_ws();
          if (!at_end() && peek() == '}') return fail("trailing comma"), std::move(error_);
          continue;
        }
        if (c == '}') {
          ++pos_;
          break;
        }
        return fail("expected `,` or `}`"), std::move(error_);
      }
    }
    skip_ws();
    if (pos_ != text_.size()) return fail("trailing characters"), std::move(error_);
    return out;
  }

 private:
  std::string_view text_;
  ParseOptions options_;
  std::size_t pos_ = 0;
  // Only skip_ws moves the line count. That misses nothing, since parse_string refuses a raw line
  // break inside a string.
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the current line's first byte
  std::string error_;

  // Lines and columns start at 1 and columns count bytes: with the line starting at offset 10 and
  // the cursor at 14 the column is 5. A two-byte character takes up two columns.
  Position here() const { return Position{line_, static_cast<std::uint32_t>(pos_ - line_start_ + 1)}; }

  // Reports the cursor's place, so a caller that wants another byte named has to move pos_ there
  // first.
  bool fail(std::string_view what) {
    auto p = here();
    error_ = fmt::format("{} at line {} column {}", what, p.line, p.column);
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Does no bounds check; at_end() must have been ruled out before.
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // A carriage return is plain white space and only the line feed starts a new line, so CR LF
      // counts once.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else {
        break;
      }
    }
  }

  // Expects the cursor on the value's first byte, with white space already skipped, and leaves it
  // just behind the value. The first byte alone decides the kind. `depth` is the number of arrays
  // and objects already open around this value.
  bool parse_value(Value& out, std::size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    Position start = here();
    switch (peek()) {
      case '{': return parse_object(out, depth, start);
      case '[': return parse_array(out, depth, start);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s), start);
        return true;
      }
      case 't': return parse_literal("true", Value(true, start), out);
      case 'f': return parse_literal("false", Value(false, start), out);
      case 'n': return parse_literal("null", Value(nullptr, start), out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out, start);
        return fail("expected value");
    }
  }

  // Does not look at what follows the word: in "truex" the literal is read, and the x is then
  // refused by whoever expects a comma, a bracket or the end.
  bool parse_literal(std::string_view word, Value value, Value& out) {
    if (text_.substr(pos_, word.size()) != word) {
      // Point at the first byte that differs.
      std::size_t i = 0;
      while (i < word.size() && pos_ + i < text_.size() && text_[pos_ + i] == word[i]) ++i;
      // For "nulx" the cursor moves three bytes on to the x; for "nul" it reaches the end and the
      // fault is an EOF instead.
      pos_ += i;
      if (at_end()) return fail("EOF while parsing a value");
      return fail("expected ident");
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  // Steps over one value. A scalar is read; an array or object is walked
  // with a stack of its open brackets instead of recursion, checking its
  // strings and the pairing of its brackets only.
  bool skip_value() {
    if (at_end()) return fail("EOF while parsing a value");
    // A scalar cannot nest, so it goes through the full parser and is checked strictly.
    if (peek() != '{' && peek() != '[') {
      Value scalar;
      return parse_value(scalar, 0);
    }
    std::vector<char> closers;
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing a value");
      const char c = peek();
      // Strings have to be read properly, or a bracket or escaped quote inside one would upset the
      // pairing.
      if (c == '"') {
        std::string ignored;
        if (!parse_string(ignored)) return false;
      } else if (c == '{' || c == '[') {
        closers.push_back(c == '{' ? '}' : ']');
        ++pos_;
      } else if (c == '}' || c == ']') {
        // The stack cannot be empty here: the first byte was an opening bracket, and the loop
        // returns as soon as the last one is closed.
        if (closers.back() != c) return fail(c == '}' ? "unexpected `}`" : "unexpected `]`");
        closers.pop_back();
        ++pos_;
        if (closers.empty()) return true;
      } else {
        // Commas, colons, digits and letters are passed over unchecked, so [1 2,,x] is accepted
        // here and fails only when its text is parsed.
        ++pos_;
      }
    }
  }

  // Counts the container about to open. With a limit of 2, [[1]] is read, while a third bracket
  // would make 3 and fail. As parse_array and parse_object recurse through parse_value, this also
  // bounds the call stack; it runs before the bracket is consumed, so the fault points at it.
  bool enter(std::size_t depth) {
    if (depth + 1 > options_.max_depth) return fail("recursion limit exceeded");
    return true;
  }

  bool parse_array(Value& out, std::size_t depth, Position start) {
    if (!enter(depth)) return false;
    ++pos_;  // [
    Value::Array items;
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      out = Value(std::move(items), start);
      return true;
    }
    for (;;) {
      items.emplace_back();
      // The element is parsed in place inside the list. On a fault the unfinished list is dropped
      // and `out` stays as it was.
      if (!parse_value(items.back(), depth + 1)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      char c = peek();
      if (c == ',') {
        ++pos_;
        skip_ws();
        // Caught here to give a clearer message than the "expected value" that parse_value would
        // report for the bracket.
        if (!at_end() && peek() == ']') return fail("trailing comma");
        continue;
      }
      if (c == ']') {
        ++pos_;
        break;
      }
      return fail("expected `,` or `]`");
    }
    out = Value(std::move(items), start);
    return true;
  }

  // Same shape as parse_array, with a key and a colon before each value.
  bool parse_object(Value& out, std::size_t depth, Position start) {
    if (!enter(depth)) return false;
    ++pos_;  // {
    Value::Object members;
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      out = Value(std::move(members), start);
      return true;
    }
    for (;;) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      skip_ws();
      // No check for an existing key: repeats are kept as separate members, which RecordReader
      // needs in order to report them.
      members.emplace_back(std::move(key), Value());
      if (!parse_value(members.back().second, depth + 1)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      char c = peek();
      if (c == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') return fail("trailing comma");
        continue;
      }
      if (c == '}') {
        ++pos_;
        break;
      }
      return fail("expected `,` or `}`");
    }
    out = Value(std::move(members), start);
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four digits, highest first, so "00e9" gives 0xE9. On a bad digit the cursor stays on it
  // for the message.
  bool read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      int d = hex_digit(peek());
      if (d < 0) return fail("invalid escape");
      out = (out << 4) | static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return true;
  }

  // Picks the shortest encoding for the code point: U+20AC takes three bytes, E2 82 AC. Surrogates
  // must be ruled out by the caller, as parse_string does, because they would be encoded like any
  // other value below 0x10000.
  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the valid UTF-8 sequence starting at pos_, or 0.
  std::size_t utf8_sequence_length() const {
    // Past the end this gives 0x100, a number no byte can have, so it falls outside all the ranges
    // below and a sequence cut off by the end counts as invalid.
    auto byte = [&](std::size_t i) -> unsigned {
      return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0x100u;
    };
    unsigned b0 = byte(0);
    auto cont = [&](std::size_t i) {
      unsigned b = byte(i);
      return b >= 0x80 && b <= 0xBF;
    };
    // Lead bytes C0 and C1 are left out because they could only encode ASCII in an overlong form.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned b1 = byte(1);
      // A smaller second byte after E0 would be an overlong form of a code point below U+0800.
      if (b0 == 0xE0 && (b1 < 0xA0 || b1 > 0xBF)) return 0;
      if (b0 == 0xED && (b1 < 0x80 || b1 > 0x9F)) return 0;  // no encoded surrogates
      if (!cont(1) || !cont(2)) return 0;
      return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned b1 = byte(1);
      // After F0 the lower bound again shuts out overlong forms; after F4 the upper bound stops at
      // U+10FFFF, the last code point.
      if (b0 == 0xF0 && (b1 < 0x90 || b1 > 0xBF)) return 0;
      if (b0 == 0xF4 && (b1 < 0x80 || b1 > 0x8F)) return 0;
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      return 4;
    }
    return 0;
  }

  // Starts on the opening quote and ends behind the closing one. The text is appended to `out`, so
  // callers pass an empty string.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      // Copy the run of plain ASCII in one step.
      std::size_t run = pos_;
      while (run < text_.size()) {
        auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw tabs and line breaks are refused as well; JSON allows them only as escapes.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length();
        if (n == 0) return fail("invalid UTF-8 in string");
        out.append(text_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // Escape.
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      char e = peek();
      ++pos_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          // A trailing surrogate is valid only as the second half of a pair, which is consumed
          // together with its leading half below.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
            pos_ += 2;
            std::uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // The cursor has already passed the escape letter, so it steps back for the fault to name
        // it.
        default: --pos_; return fail("invalid escape");
      }
    }
  }

  // Checks the text against the JSON grammar first and converts it afterwards, since from_chars
  // would also accept forms JSON forbids, such as "01" or "1.".
  bool parse_number(Value& out, Position start) {
    std::size_t begin = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      // A fraction or exponent settles the kind even when the number is whole, so 1.0 and 1e3
      // become Float and the integer decoders refuse them.
      is_float = true;
      ++pos_;
      if (at_end() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* first = text_.data() + begin;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      if (negative) {
        std::int64_t i = 0;
        auto [p, ec] = std::from_chars(first, last, i);
        if (ec == std::errc() && p == last) {
          // "-0" becomes an unsigned zero, which keeps the Int kind for negative numbers only.
          out = i == 0 ? Value(std::uint64_t{0}, start) : Value(i, start);
          return true;
        }
      } else {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(first, last, u);
        if (ec == std::errc() && p == last) {
          out = Value(u, start);
          return true;
        }
      }
      // Out of the 64-bit range: read as a floating-point number.
    }
    // Reached by fractions and exponents, and by integers too large for 64 bits:
    // 18446744073709551616 is one above the unsigned maximum and becomes a Float, possibly with
    // lost digits.
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range || !std::isfinite(d)) {
      // Goes back so that the fault for a number such as 1e400 points at its first byte, not
      // behind its last.
      pos_ = begin;
      return fail("number out of range");
    }
    if (ec != std::errc() || p != last) return fail("invalid number");
    out = Value(d, start);
    return true;
  }
};

}  // namespace

Expected<Value, std::string> parse(std::string_view text, ParseOptions options) { return Parser(text, options).run(); }

// The default options have no effect on nesting here, because members() steps over containers
// without calling enter().
Expected<RawMembers, std::string> object_members(std::string_view text) { return Parser(text, {}).members(); }

}  // namespace vesk::json
