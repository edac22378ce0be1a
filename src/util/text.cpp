/*
 * Trims, checks and repairs text, mostly by walking it one UTF-8 sequence at a time. A strict
 * decoder gives each sequence's length, or 0 for invalid bytes, and its callers decide what 0
 * means: trimming stops, the control check skips a byte, the lossy copy writes a replacement. Both
 * trims return views into the caller's text, which must outlive them.
 */
#include "util/text.hpp"

namespace vesk::util {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when invalid.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
  // Past the end this gives 0x100, which lies outside each range tested below, so a truncated
  // sequence fails without a separate length check.
  auto byte = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
  };
  auto cont = [&](std::size_t k) {
    unsigned b = byte(k);
    return b >= 0x80 && b <= 0xBF;
  };
  unsigned b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    cp = ((b0 & 0x1F) << 6) | (byte(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    unsigned b1 = byte(1);
    // E0 followed by less than A0 would be overlong; ED followed by more than 9F would encode a
    // surrogate.
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return 0;
    cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    unsigned b1 = byte(1);
    // F0 followed by less than 90 would be overlong; F4 followed by more than 8F would pass
    // U+10FFFF.
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return 0;
    cp = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    return 4;
  }
  return 0;
}

// Length of a white-space character ending at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // Three bytes are enough, as no white-space character is longer in UTF-8. For E3 80 80 the
  // lengths 1 and 2 start on a continuation byte and fail, then length 3 decodes to U+3000.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t cp = 0;
    if (decode_one(s, end - len, cp) == len) return is_white_space(cp) ? len : 0;
  }
  return 0;
}

// Expects an index where decode_one returned 0. For E2 82 followed by "A" it returns 2: both bytes
// share one replacement and the "A" is kept.
std::size_t invalid_prefix_length(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  if (i + n < s.size()) {
    auto b1 = static_cast<unsigned char>(s[i + n]);
    // A second byte outside the lead's range is not consumed: ED A0 80 gives 1 here, then A0 and
    // 80 count singly, three replacements in all.
    if (b1 < lo || b1 > hi) return 1;
    ++n;
  }
  while (n <= need && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t n = decode_one(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = white_space_before(text, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = decode_one(text, i, cp);
    if (n == 0) {
      // Moving by one byte keeps a control character right after a bad byte visible: in C3 0A the
      // C3 is skipped and 0A is found.
      ++i;
      continue;
    }
    if (is_control(cp)) return true;
    i += n;
  }
  return false;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t n = decode_one(bytes, i, cp);
    if (n != 0) {
      out.append(bytes.data() + i, n);
      i += n;
      continue;
    }
    // One U+FFFD for the longest prefix of a valid sequence (a truncated
    // sequence counts once), one for any other byte.
    out += "\xEF\xBF\xBD";
    i += invalid_prefix_length(bytes, i);
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Explicit ranges keep the process locale out of it and leave the bytes of multi-byte
    // characters unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vesk::util
