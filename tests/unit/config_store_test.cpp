/*
 * Checks how the account key is read from and written to config.json, and how the API address is
 * parsed. Every key test gets its own TestEnvironment, puts raw text in the file, calls get_key or
 * save_key and then compares the result or the bytes left on disk. The address tests need no
 * environment, since parse_api_config works on text alone.
 */
#include <gtest/gtest.h>

#include "config_store.hpp"
#include "constants.hpp"
#include "test_environment.hpp"

namespace vesk::config_store {
namespace {

using testing::read_text;
using testing::TestEnvironment;
using testing::write_text;

TEST(GetKey, AbsentForNoFileEmptyObjectOrNull) {
  TestEnvironment t;
  // The outer result says whether the read worked and the inner optional whether a key is there,
  // so a missing file is a success without a key.
  auto none = get_key(t.env);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  for (const char* content : {"{}", "{\"accountKey\": null}", "{\"other\": 1}"}) {
    write_text(t.file("config.json"), content);
    auto r = get_key(t.env);
    ASSERT_TRUE(r) << content;
    EXPECT_FALSE(r->has_value()) << content;
  }
}

TEST(GetKey, ValidatesTheStoredKey) {
  TestEnvironment t;
  write_text(t.file("config.json"), "{\"accountKey\": \"  abc  \"}");
  auto r = get_key(t.env);
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, "abc");
  EXPECT_EQ(read_text(t.file("config.json")), "{\"accountKey\": \"  abc  \"}");  // not rewritten

  // A key that is blank after trimming is an error, unlike an absent or null key, which counts as
  // no key.
  write_text(t.file("config.json"), "{\"accountKey\": \" \"}");
  auto blank = get_key(t.env);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "KEY_INVALID");

  // A wrong type, a repeated key and text that is not JSON share one error code, so none of them
  // can pass for "no key stored".
  for (const char* bad : {"{\"accountKey\": 5}", "{\"accountKey\": \"a\", \"accountKey\": \"b\"}", "nope"}) {
    write_text(t.file("config.json"), bad);
    auto r2 = get_key(t.env);
    ASSERT_FALSE(r2) << bad;
    EXPECT_EQ(r2.error().code, "DATA_STORE_INVALID_JSON") << bad;
  }
}

TEST(SaveKey, StoresTheTrimmedKeyAloneAndRefusesBadInput) {
  TestEnvironment t;
  write_text(t.file("config.json"), "{\"accountKey\": \"old\", \"extra\": true}");
  ASSERT_TRUE(save_key(t.env, "\t new-key \n"));
  EXPECT_EQ(read_text(t.file("config.json")), "{\n  \"accountKey\": \"new-key\"\n}");
  EXPECT_EQ(**get_key(t.env), "new-key");

  // The length check comes before the write: the key saved above must still be in the file, byte
  // for byte.
  auto too_long = save_key(t.env, std::string(513, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, "KEY_INVALID");
  EXPECT_EQ(read_text(t.file("config.json")), "{\n  \"accountKey\": \"new-key\"\n}");

  // Saving looks at the existing file first, so a good key does not overwrite a file that cannot
  // be parsed.
  write_text(t.file("config.json"), "{broken");
  auto broken = save_key(t.env, "k");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "DATA_STORE_INVALID_JSON");
  EXPECT_EQ(read_text(t.file("config.json")), "{broken");
}

TEST(ApiConfig, ReadsTrimmedUrlOrStopsWithItsMessage) {
  EXPECT_EQ(*constants::parse_api_config("{\n  \"apiUrl\": \"  https://svc.example/api \"\n}\n"),
            "https://svc.example/api");
  EXPECT_EQ(constants::parse_api_config("{\"apiUrl\": \" \"}").error(), "src/config/api.json apiUrl must not be empty");
  EXPECT_EQ(constants::parse_api_config("{}").error(),
            "src/config/api.json must contain a valid apiUrl: ApiConfig: missing field `apiUrl` at line 1 column 1");
  // A repeated apiUrl and text after the closing brace are both refused, instead of one value
  // being picked or the rest ignored.
  EXPECT_FALSE(constants::parse_api_config("{\"apiUrl\": \"a\", \"apiUrl\": \"b\"}"));
  EXPECT_FALSE(constants::parse_api_config("{\"apiUrl\": \"https://a\"} x"));
  // The built-in file is checked at configure time; it reads here as well.
  EXPECT_EQ(constants::API_URL.get().rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace vesk::config_store
