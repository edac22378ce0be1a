// Hexadecimal digits, the one table for digests, tokens, percent escapes and
// YAML escapes. Each caller names the letter case it writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vesk::util {

enum class HexCase { Lower, Upper };

// The digit of the low four bits of `value`: '0'-'9', then 'a'-'f' or 'A'-'F'.
char hex_digit(unsigned value, HexCase letters);

// The low `digits` hexadecimal digits of `value`, most significant first and
// zero-padded, appended to `out`: (0x3f, 4, Lower) appends "003f".
void append_hex(std::string& out, std::uint64_t value, int digits, HexCase letters);

// Each byte as two digits, in order.
std::string hex_bytes(std::span<const unsigned char> bytes, HexCase letters);

// "%XX" with upper-case digits, the form RFC 3986 recommends.
void append_percent_escape(std::string& out, unsigned char byte);

}  // namespace vesk::util
