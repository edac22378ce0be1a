/*
 * Builds its output from hex_digit, which masks its input to four bits, so append_hex can pass a
 * shifted value whole.
 */
#include "util/hex.hpp"

#include <string_view>

namespace vesk::util {

char hex_digit(unsigned value, HexCase letters) {
  static constexpr std::string_view kLower = "0123456789abcdef";
  static constexpr std::string_view kUpper = "0123456789ABCDEF";
  return (letters == HexCase::Lower ? kLower : kUpper)[value & 0xf];
}

void append_hex(std::string& out, std::uint64_t value, int digits, HexCase letters) {
  // With two digits the shifts are 4 and 0, so 0xa7 appends a, then 7; with zero digits nothing is
  // appended.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(hex_digit(static_cast<unsigned>(value >> shift), letters));
  }
}

std::string hex_bytes(std::span<const unsigned char> bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) append_hex(out, byte, 2, letters);
  return out;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  out.push_back('%');
  append_hex(out, byte, 2, HexCase::Upper);
}

}  // namespace vesk::util
