#include <gtest/gtest.h>

#include <array>
#include <string>

#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace vesk::util {
namespace {

TEST(Hex, WritesFixedWidthDigitsInTheCaseAsked) {
  struct Case {
    std::uint64_t value;
    int digits;
    HexCase letters;
    std::string out;
  };
  const Case cases[] = {
      {0x0, 2, HexCase::Lower, "00"},
      {0xab, 2, HexCase::Lower, "ab"},
      {0xab, 2, HexCase::Upper, "AB"},
      {0x3f, 4, HexCase::Lower, "003f"},  // zero-padded to the width
      {0x1F600, 8, HexCase::Upper, "0001F600"},
      {0x12345, 2, HexCase::Lower, "45"},  // only the low digits
      {0xfedcba9876543210, 16, HexCase::Lower, "fedcba9876543210"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_hex(out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, "x" + c.out) << c.out;
  }
  const std::array<unsigned char, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_bytes(bytes, HexCase::Lower), "000fa0ff");
  EXPECT_EQ(hex_bytes(bytes, HexCase::Upper), "000FA0FF");
  EXPECT_EQ(hex_bytes({}, HexCase::Lower), "");
}

TEST(Hex, PercentEscapesUseUpperCaseDigits) {
  std::string out;
  for (unsigned char byte : {0x00, 0x20, 0x2f, 0xc3, 0xff}) append_percent_escape(out, byte);
  EXPECT_EQ(out, "%00%20%2F%C3%FF");
}

TEST(Sha256, DigestOfBytesIsLowerCaseHex) {
  struct Case {
    std::string bytes, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Bytes after a NUL count.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.digest) << c.digest;
}

TEST(Sha256, HexRuleIsSixtyFourLowerCaseDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(is_sha256_hex(good));
  EXPECT_TRUE(is_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                 std::string(63, 'a') + "g", std::string(63, 'a') + " ", std::string()}) {
    EXPECT_FALSE(is_sha256_hex(bad)) << bad;
  }
}

}  // namespace
}  // namespace vesk::util
