/*
 * Pins the text helpers to exact bytes: trimming of Unicode white space, lossy repair of malformed
 * UTF-8 and the search for control characters. The tests share no state.
 */
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace vesk::util {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {" \t\r\n key \v\f", "key"},
           {"\u00a0\u3000key\u2028\u205f", "key"},
           {"\u0085key\u0085", "key"},
           {"a b\u00a0c", "a b\u00a0c"},
           {"   ", ""},
           {"", ""},
           {"\u200bkey", "\u200bkey"},  // zero-width space is not White_Space
           {"\xffkey \xff", "\xffkey \xff"},
       }) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
  }
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  EXPECT_EQ(utf8_lossy("plain ✓"), "plain ✓");
  // The literal is split because a hex escape swallows every hex digit after it, and b is one.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFDb");
  EXPECT_EQ(utf8_lossy("a\xe2\x82"
                       "b"),
            "a\uFFFDb");                                        // truncated sequence
  // ED A0 begins no valid sequence, so each byte is replaced alone; E2 82 above is a valid prefix
  // and collapses into one.
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
}

TEST(ControlCharacters, CoverC0DeleteAndC1) {
  EXPECT_TRUE(has_control_character("a\tb"));
  EXPECT_TRUE(has_control_character("a\x7f"));
  EXPECT_TRUE(has_control_character("a\u0085b"));
  EXPECT_TRUE(has_control_character("a\u009fb"));
  // U+00A0 is the first code point past the C1 range.
  EXPECT_FALSE(has_control_character("a\u00a0b"));
  EXPECT_FALSE(has_control_character("ключ"));
}

}  // namespace
}  // namespace vesk::util
