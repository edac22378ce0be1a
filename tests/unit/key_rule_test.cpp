/*
 * Checks the rule an account key must pass: white space is trimmed from both ends, then the rest
 * must be 1 to 512 bytes long and free of control characters. Each case pairs an input with its
 * trimmed form, or with none where it is refused. The refused cases share one error, so a caller
 * cannot tell from it which part of the rule failed.
 */
#include <gtest/gtest.h>

#include "nodeapi/key.hpp"
#include "printable.hpp"

namespace vesk::nodeapi {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct KeyCase {
  std::string input;
  std::optional<std::string> trimmed;  // none: refused
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << testing::printable(c.input); }

class KeyRule : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRule, TrimsUnicodeWhiteSpaceAndChecksBytesAndControls) {
  auto r = validate_key(GetParam().input);
  if (!GetParam().trimmed) {
    ASSERT_FALSE(r) << GetParam().input;
    EXPECT_EQ(r.error(), app_error("KEY_INVALID", "The account key is empty or invalid"));
  } else {
    ASSERT_TRUE(r) << GetParam().input;
    EXPECT_EQ(*r, *GetParam().trimmed);
  }
}

// The order of the steps shows in the input of 512 letters between two spaces: its 514 bytes are
// accepted because the length is taken after trimming. A no-break space goes at the end but stays
// in the middle, while an inner tab, U+0085 or DEL refuses the key. The DEL literal is split
// because a hex escape takes in following hex digits, and b is one.
INSTANTIATE_TEST_SUITE_P(Keys, KeyRule,
                         ::testing::Values(KeyCase{" \tabc-123\r\n", "abc-123"}, KeyCase{"\u3000key\u00a0", "key"},
                                           KeyCase{"a\u00a0b", "a\u00a0b"}, KeyCase{"a\tb", std::nullopt},
                                           KeyCase{"a\u0085b", std::nullopt},
                                           KeyCase{"a\x7f"
                                                   "b",
                                                   std::nullopt},
                                           KeyCase{"", std::nullopt}, KeyCase{" \n\t ", std::nullopt},
                                           KeyCase{std::string(512, 'k'), std::string(512, 'k')},
                                           KeyCase{std::string(513, 'k'), std::nullopt},
                                           KeyCase{" " + std::string(512, 'k') + " ", std::string(512, 'k')},
                                           // Bytes count, not characters: 171 three-byte characters are 513 bytes.
                                           KeyCase{repeat("\u20ac", 170), repeat("\u20ac", 170)},
                                           KeyCase{repeat("\u20ac", 171), std::nullopt},
                                           KeyCase{"k&=+% y", "k&=+% y"}));

}  // namespace
}  // namespace vesk::nodeapi
