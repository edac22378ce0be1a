#include <gtest/gtest.h>

#include <limits>

#include "nodeapi/targets.hpp"

namespace vesk::nodeapi {
namespace {

using nlohmann::json;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

MihomoCoreArtifact artifact(std::string url, std::string sha256 = kSha, std::optional<std::string> version = "1.18",
                            std::optional<std::uint64_t> size = 1000) {
  return MihomoCoreArtifact{std::move(url), std::move(sha256), std::move(version), size};
}

MihomoCoreResponse one(const std::string& target, MihomoCoreArtifact item) {
  MihomoCoreResponse response;
  response.cores.emplace(target, std::move(item));
  return response;
}

AppError failure(const std::string& code, const std::string& message, const std::string& target = "linux-x64") {
  return app_error(code, message, json{{"target", target}});
}

TEST(NodeApiTargets, TargetKeysCompareByteForByte) {
  auto response = one("Darwin-x64", artifact("https://d.example/core"));
  response.cores.emplace("linux-x64 ", artifact("https://d.example/core"));
  auto result = response.for_target("darwin-x64");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), failure("MIHOMO_CORE_TARGET_UNAVAILABLE",
                                    "The account service has no mihomo core for this platform", "darwin-x64"));
  EXPECT_FALSE(response.for_target("linux-x64").ok());
}

struct UrlCase {
  std::string given;
  std::optional<std::string> normalised;  // none: refused
};

TEST(NodeApiTargets, DownloadUrlIsParsedAndWrittenBack) {
  const std::vector<UrlCase> cases = {
      {"  https://d.example/core.gz \n", "https://d.example/core.gz"},
      {"HTTPS://D.Example:443/a/./b/../core v1.gz", "https://d.example/a/core%20v1.gz"},
      {"https://d.example", "https://d.example/"},
      {"https://d.example:8443/x?y=1", "https://d.example:8443/x?y=1"},
      {"http://d.example/core.gz", std::nullopt},
      {"ftp://d.example/core.gz", std::nullopt},
      {"/core.gz", std::nullopt},
      {"d.example/core.gz", std::nullopt},
      {"not a url at all", std::nullopt},
      {"   ", std::nullopt},
      // The URL Standard's own serialisations: hosts in punycode (UTS #46,
      // non-transitional), and a special scheme's authority after any run of
      // slashes or backslashes, also none.
      {"https://münchen.example/core.gz", "https://xn--mnchen-3ya.example/core.gz"},
      {"https://MÜNCHEN.Example:443/", "https://xn--mnchen-3ya.example/"},
      {"https://faß.example/", "https://xn--fa-hia.example/"},
      {"https://xn--mnchen-3ya.example/", "https://xn--mnchen-3ya.example/"},
      {"https://d.example/über core", "https://d.example/%C3%BCber%20core"},
      {"https:d.example/core.gz", "https://d.example/core.gz"},
      {"https:/d.example/core.gz", "https://d.example/core.gz"},
      {"https:///d.example/core.gz", "https://d.example/core.gz"},
      {"HTTPS:\\\\D.example\\a\\core.gz", "https://d.example/a/core.gz"},
      {"https://d.example/a?b\\c", "https://d.example/a?b\\c"},
      {"https://d.ex\tam\nple/core.gz", "https://d.example/core.gz"},
      {"https:", std::nullopt},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"httpss://d.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto result = one("linux-x64", artifact(c.given)).for_target("linux-x64");
    if (c.normalised) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->url, *c.normalised);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), failure("MIHOMO_CORE_URL_INVALID", "The mihomo core download URL is invalid"));
    }
  }
}

TEST(NodeApiTargets, DigestIsSixtyFourHexDigitsReturnedInLowerCase) {
  std::string upper = kSha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, bool>> cases = {
      {upper, true},       {"  " + kSha + "\t", true},    {kSha.substr(1), false},
      {kSha + "0", false}, {"g" + kSha.substr(1), false}, {kSha.substr(0, 30) + " " + kSha.substr(31), false},
      {"", false},
  };
  for (const auto& [given, passes] : cases) {
    SCOPED_TRACE(given);
    auto result = one("linux-x64", artifact("https://d.example/c", given)).for_target("linux-x64");
    if (passes) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->sha256, kSha);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), failure("MIHOMO_CORE_SHA256_INVALID", "The mihomo core checksum is invalid"));
    }
  }
}

TEST(NodeApiTargets, SizeZeroIsRefusedAndAnyOtherSizeKept) {
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(std::nullopt),
                                            std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())}) {
    auto result = one("linux-x64", artifact("https://d.example/c", kSha, "1", size)).for_target("linux-x64");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->size, size);
  }
  auto zero = one("linux-x64", artifact("https://d.example/c", kSha, "1", 0)).for_target("linux-x64");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), failure("MIHOMO_CORE_SIZE_INVALID", "The mihomo core size is invalid"));
}

TEST(NodeApiTargets, VersionIsTrimmedAndBlankMeansAbsent) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {" v1.18.0 \n", "v1.18.0"}, {" \t ", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [given, returned] : cases) {
    auto result = one("linux-x64", artifact("https://d.example/c", kSha, given)).for_target("linux-x64");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->version, returned);
  }
}

TEST(NodeApiTargets, ChecksRunInOrderAndLeaveTheResponseAlone) {
  auto response = one("linux-x64", artifact("http://d.example/c", "abc", "1", 0));
  const auto before = response;
  auto result = response.for_target("linux-x64");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "MIHOMO_CORE_URL_INVALID");
  response.cores.at("linux-x64").url = "https://d.example/c";
  EXPECT_EQ(response.for_target("linux-x64").error().code, "MIHOMO_CORE_SHA256_INVALID");
  EXPECT_EQ(before.cores.at("linux-x64").sha256, "abc");
  EXPECT_EQ(response.cores.at("linux-x64").sha256, "abc");
}

TEST(NodeApiTargets, ReturnsTheNormalisedArtifact) {
  auto response = one("linux-x64", artifact(" https://CDN.example/mihomo.gz ", "  " + kSha, " 1.18 ", 4096));
  const auto before = response;
  auto result = response.for_target("linux-x64");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (MihomoCoreArtifact{"https://cdn.example/mihomo.gz", kSha, "1.18", 4096}));
  EXPECT_EQ(response, before);
}

}  // namespace
}  // namespace vesk::nodeapi
