#include "mihomo_config/yaml.hpp"

#include <cstdint>
#include <string_view>

#include "util/hex.hpp"

namespace vesk::mihomo_config {

namespace {

using nlohmann::json;

void hex_escape(std::string& out, char kind, std::uint32_t code, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  util::append_hex(out, code, digits, util::HexCase::Lower);
}

// The next code point of `text` from `at`, or U+FFFD for a byte that does not
// start a well-formed UTF-8 sequence (then only that byte is consumed).
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  int length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  std::uint32_t code = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(at + static_cast<std::size_t>(i));
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    code = (code << 6) | (next & 0x3F);
  }
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++at;
    return 0xFFFD;
  }
  at += static_cast<std::size_t>(length);
  return code;
}

// A double-quoted scalar: printable ASCII as it is, everything else escaped,
// so the text reads back the same under YAML 1.1 and 1.2 and stays on one line.
void write_text(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    if (c < 0x80) {
      ++at;
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: hex_escape(out, 'x', c, 2); break;
      }
      continue;
    }
    std::uint32_t code = next_code_point(text, at);
    if (code <= 0xFFFF) {
      hex_escape(out, 'u', code, 4);
    } else {
      hex_escape(out, 'U', code, 8);
    }
  }
  out.push_back('"');
}

bool is_collection(const json& value) { return value.is_object() || value.is_array(); }

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // A block mapping or sequence at `indent`; when `inline_first` its first
  // line continues a "- " already written.
  bool block(const json& value, std::size_t indent, bool inline_first) {
    bool first = true;
    auto start_line = [&] {
      if (!(first && inline_first)) out_.append(indent, ' ');
      first = false;
    };
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        start_line();
        write_text(out_, key);
        out_.push_back(':');
        if (!member_value(member, indent)) return false;
      }
      return true;
    }
    for (const auto& member : value) {
      start_line();
      out_.push_back('-');
      if (is_collection(member) && !member.empty()) {
        if (member.is_object()) {
          out_.push_back(' ');
          if (!block(member, indent + 2, true)) return false;
        } else {
          out_.push_back('\n');
          if (!block(member, indent + 2, false)) return false;
        }
      } else if (!scalar_line(member)) {
        return false;
      }
    }
    return true;
  }

  const std::string& reason() const { return reason_; }

 private:
  // After "key:": a scalar on the same line, a collection on the lines below.
  bool member_value(const json& member, std::size_t indent) {
    if (is_collection(member) && !member.empty()) {
      out_.push_back('\n');
      return block(member, indent + 2, false);
    }
    return scalar_line(member);
  }

  // " value\n" for a scalar or an empty collection.
  bool scalar_line(const json& value) {
    out_.push_back(' ');
    switch (value.type()) {
      case json::value_t::string: write_text(out_, value.get_ref<const std::string&>()); break;
      case json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; break;
      case json::value_t::number_integer: out_ += std::to_string(value.get<std::int64_t>()); break;
      case json::value_t::number_unsigned: out_ += std::to_string(value.get<std::uint64_t>()); break;
      case json::value_t::object: out_ += "{}"; break;
      case json::value_t::array: out_ += "[]"; break;
      default: reason_ = std::string("unsupported value of type ") + value.type_name(); return false;
    }
    out_.push_back('\n');
    return true;
  }

  std::string& out_;
  std::string reason_;
};

}  // namespace

Expected<std::string, std::string> to_yaml(const json& document) {
  std::string out;
  out.reserve(4096);
  if (!is_collection(document) || document.empty()) {
    return unexpected(std::string("the document must be a non-empty mapping or sequence"));
  }
  Writer writer(out);
  if (!writer.block(document, 0, false)) return unexpected(writer.reason());
  return out;
}

}  // namespace vesk::mihomo_config
