// The asset table: lookup and unpacking, script hashes, the serving rules and
// the policy sent with HTML; on hand-built tables and on the table generated
// from tests/fixtures/page at build time.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "assets/policy.hpp"

namespace vesk::assets {
// Generated from tests/fixtures/page by vesk_embed_assets.
const AssetTable& fixture_page();
}  // namespace vesk::assets

namespace vesk::assets {
namespace {

// The production policy as configured for the page.
constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; "
    "img-src 'self' asset: http://asset.localhost data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// Obtained with `openssl dgst -sha256 -binary FILE | base64`.
constexpr std::string_view kFlagModuleHash = "'sha256-aJ+BYEQL1zi+Pq9vo2xRm07ZlZGGSnlfSj2FR2bY8LU='";
// Each constant holds the quoted source expression just as it stands in a policy, so tests can
// compare it directly or join it with spaces. A hash covers the exact bytes, so any edit to the
// hashed fixture content, even to a line ending, calls for a new value here.
constexpr std::string_view kBundleHash = "'sha256-dpNxv7tKqEYXMUVjSucdsIl7V/c2R4ZccnOX7GNakFc='";
// Of "body{margin:0}" and "window.fixture = 1;", the inline blocks of the fixture's index.html.
constexpr std::string_view kInlineStyleHash = "'sha256-IAdwN3biDCQ3brrgp1m8kBEsPQYyqfREKOEfeoREopc='";
constexpr std::string_view kInlineScriptHash = "'sha256-R0CIsPbQaZ0jVinnjwks5TF0G6s85OlpQ40zG8kN788='";

// Compresses in one call. size goes in as the capacity of out and comes back as the length
// written, so out starts at the encoder's upper bound and is cut down afterwards. EXPECT_TRUE does
// not stop the function, so a failed compression is reported but still returns a string.
std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built by hand: each file's text is its path, so an answer tells
// which entry gave it.
class HandTable {
 public:
  // Takes two kinds of entry: paths are compressed here with their own text as content, while raw
  // pairs go in untouched, which lets a test plant blobs that are not valid streams.
  explicit HandTable(std::vector<std::string> paths, std::vector<std::pair<std::string, std::string>> raw = {}) {
    for (std::string& path : paths) {
      // The blob has to be made before path is moved from on the next line.
      std::string blob = brotli(path);
      stored_.emplace_back(std::move(path), std::move(blob));
    }
    for (auto& entry : raw) stored_.push_back(std::move(entry));
    // Runs only after stored_ is complete. Growing that vector moves its strings, and the
    // characters of a short string move along with it, so a view taken earlier could dangle.
    for (const auto& [path, blob] : stored_) entries_.push_back({path, blob});
  }
  // Without arguments the table carries no script hashes and no page hashes, so a policy served
  // from it gains no hash sources.
  AssetTable table(std::span<const std::string_view> script_hashes = {}, std::span<const PageHashes> pages = {}) const {
    return AssetTable(entries_, script_hashes, pages);
  }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;
  std::vector<StoredAsset> entries_;
};

// Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs. A
// file that cannot be opened yields an empty string, not an error.
std::string read_fixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

// Sorts its own copy and keeps duplicates, so comparing two sorted lists ignores order but still
// notices a value that occurs twice in one and once in the other.
std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST(AssetServing, RequestPathsFollowTheServingRules) {
  const HandTable files({"/index.html", "/about.html", "/docs/index.html", "/guide.html", "/guide/index.html", "/notes",
                         "/notes.html", "/assets/app.js", "/a b.txt", "/100%.txt"},
                        {{"/broken.js", "not a brotli stream"}});
  const AssetTable table = files.table();

  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // Candidates are tried in order: the path, then with ".html", then with "/index.html", then the
  // host document. "/docs/" loses its slash, finds neither "/docs" nor "/docs.html", and ends at
  // "/docs/index.html". Escapes are decoded once: "/100%25.txt" becomes "/100%.txt", whose "%"
  // then stays.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/guide", "/guide.html"},  // ".html" is tried before "/index.html"
      {"/notes", "/notes"},       // the path itself comes first
      {"/a%20b.txt", "/a b.txt"},
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/assets%2fapp.js", "/assets/app.js"},
      {"/100%.txt", "/100%.txt"},  // a "%" without two hex digits stays
      {"/100%25.txt", "/100%.txt"},
      {"/missing.png", "/index.html"},  // absent paths get the host document
      {"/assets/", "/index.html"},
      {"/broken.js", "/index.html"},  // a blob that does not unpack is absent
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Served served = serve(table, c.request, kPolicy);
    EXPECT_EQ(served.path, c.served);
    // Holds because HandTable stores each path as the file's content, so a right path with another
    // entry's bytes would fail here.
    EXPECT_EQ(served.bytes, c.served);
  }
}

TEST(AssetServing, WithoutAHostDocumentNothingAnswers) {
  const HandTable files({"/assets/app.js"});
  const Served served = serve(files.table(), "/missing", kPolicy);
  EXPECT_EQ(served.path, "");
  EXPECT_EQ(served.bytes, "");
  EXPECT_FALSE(served.content_security_policy);
}

TEST(AssetServing, MediaTypeFollowsTheExtension) {
  const HandTable files({"/index.html", "/p.html", "/a.js", "/a.css", "/a.svg", "/a.png", "/a.json", "/a.woff2",
                         "/a.ico", "/a.txt", "/a.map", "/noext", "/dir.js/file", "/a.JS"});
  const AssetTable table = files.table();
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // The type depends on the text after the last dot of the final path segment, compared with case:
  // "/dir.js/file" has no extension of its own, and "/a.JS" does not count as ".js".
  const Case cases[] = {
      {"/p.html", "text/html"},
      {"/a.js", "text/javascript"},
      {"/a.css", "text/css"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.json", "application/json"},
      {"/a.woff2", "font/woff2"},
      {"/a.ico", "image/x-icon"},
      {"/a.txt", "text/plain"},
      {"/a.map", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/a.JS", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Served served = serve(table, c.path, kPolicy);
    // Checked first because a path that was not found would be answered with "/index.html", and
    // the type compared below would then be that of the host document.
    ASSERT_EQ(served.path, c.path);
    EXPECT_EQ(served.mime_type, c.type);
  }
}

TEST(AssetServing, PolicyIsSentWithHtmlOnly) {
  const HandTable files({"/index.html", "/about.html", "/a.js", "/a.css", "/a.svg"});
  const std::string_view hashes[] = {"'sha256-one='", "'sha256-two='"};
  const AssetTable table = files.table(hashes);
  // What counts is the file served, not the one requested: "/missing.js" falls back to
  // "/index.html" and so carries the policy.
  for (std::string_view path : {"/", "/about", "/index.html", "/missing.js"}) {
    SCOPED_TRACE(path);
    const Served served = serve(table, path, kPolicy);
    // Must be an ASSERT, since the optional is dereferenced right below.
    ASSERT_TRUE(served.content_security_policy);
    EXPECT_EQ(*served.content_security_policy,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; "
              "img-src 'self' asset: http://asset.localhost data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'sha256-one=' 'sha256-two='");
  }
  for (std::string_view path : {"/a.js", "/a.css", "/a.svg"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(serve(table, path, kPolicy).content_security_policy);
  }
}

TEST(AssetPolicy, HashesGoBehindTheSourcesOfScriptSrc) {
  const std::vector<std::string> hashes = {"'sha256-a='", "'sha256-b='", "'sha256-a='"};
  struct Case {
    std::string_view policy;
    std::string_view expected;
  };
  // Hashes are added as given, repeats included. The directive name matches in any letter case and
  // keeps its spelling, while extra spaces and empty directives vanish. "script-src-elem" is a
  // different directive, so that policy, like one with no script directive, gets a new script-src
  // at the end holding just the hashes.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-a=' 'sha256-b=' 'sha256-a='"},
      {"script-src 'self' 'wasm-unsafe-eval'; img-src data:",
       "script-src 'self' 'wasm-unsafe-eval' 'sha256-a=' 'sha256-b=' 'sha256-a='; img-src data:"},
      {"  default-src   'self' ;;Script-Src  'self'  ",
       "default-src 'self'; Script-Src 'self' 'sha256-a=' 'sha256-b=' 'sha256-a='"},
      {"default-src 'self'", "default-src 'self'; script-src 'sha256-a=' 'sha256-b=' 'sha256-a='"},
      {"script-src-elem 'self'", "script-src-elem 'self'; script-src 'sha256-a=' 'sha256-b=' 'sha256-a='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(with_script_hashes(c.policy, hashes), c.expected);
  }
  // With no hashes the policy is only tidied: the double space goes and nothing is added.
  EXPECT_EQ(with_script_hashes("default-src 'self';  script-src 'self'", {}), "default-src 'self'; script-src 'self'");
}

TEST(AssetPolicy, SourcesTheShellDoesNotServeAreDropped) {
  const std::string_view dropped[] = {"ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost"};
  struct Case {
    std::string_view policy;
    std::string_view expected;
  };
  const Case cases[] = {
      {"default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: http://asset.localhost "
       "data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-a='",
       "default-src 'self'; connect-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self' 'sha256-a='"},
      {"connect-src HTTP://IPC.LOCALHOST  https://ipc.localhost ;; img-src Asset:",
       "connect-src https://ipc.localhost; img-src 'none'"},
      {"upgrade-insecure-requests; default-src 'self'", "upgrade-insecure-requests; default-src 'self'"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(without_sources(c.policy, dropped), c.expected);
  }
}

TEST(AssetLookup, BlobsThatDoNotUnpackYieldNothing) {
  const std::string good = brotli("console.log(1);\n");
  // One valid stream next to four bad ones: a blob must decode completely and leave no bytes over.
  // The empty blob fails too, because even an empty file compresses to at least one byte.
  const HandTable files({}, {{"/good.js", good},
                             {"/garbage.js", "\x1b\xff garbage"},
                             {"/truncated.js", good.substr(0, good.size() - 2)},
                             {"/trailing.js", good + "x"},
                             {"/empty.js", ""}});
  const AssetTable table = files.table();
  EXPECT_EQ(table.lookup("/good.js"), "console.log(1);\n");
  for (std::string_view path : {"/garbage.js", "/truncated.js", "/trailing.js", "/empty.js", "/absent.js"}) {
    SCOPED_TRACE(path);
    // Unlike serve, lookup has no fallback, so a broken blob and an absent path both give nullopt.
    EXPECT_EQ(table.lookup(path), std::nullopt);
  }
}

TEST(AssetLookup, LargeFilesUnpackWhole) {
  std::string big;
  // Writes "0,7919,15838," and so on, wrapping at i = 14 to 6137. Both factors are prime, so no
  // number repeats within the text. Each round adds at least two characters, which keeps i below
  // 150,000 and the product within a 32-bit int.
  for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i * 7919 % 104729) + ",";
  const HandTable files({}, {{"/big.js", brotli(big)}});
  EXPECT_EQ(files.table().lookup("big.js"), big);
}

TEST(EmbeddedFixture, EveryFileUnpacksToItsBytes) {
  const std::filesystem::path root = VESK_FIXTURE_PAGE_DIR;
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Turns a file's location into its table key, with forward slashes on every platform:
    // assets/x.js under root becomes "/assets/x.js".
    const std::string path = "/" + entry.path().lexically_relative(root).generic_string();
    on_disk.push_back(path);
    SCOPED_TRACE(path);
    EXPECT_EQ(fixture_page().lookup(path), read_fixture(entry.path()));
  }
  // The loop finds files that are missing or differ in the table; this comparison also finds table
  // entries that have no file on disk.
  EXPECT_EQ(sorted(fixture_page().paths()), sorted(on_disk));
}

TEST(EmbeddedFixture, IdenticalFilesReturnTheSameBytes) {
  const auto gb = fixture_page().lookup("/assets/gb-B2c3D4e5.js");
  const auto uk = fixture_page().lookup("assets/uk-B2c3D4e5.js");
  // Two failed lookups would compare equal, so at least one must be known to have succeeded.
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb, uk);
}

TEST(EmbeddedFixture, ScriptHashesArePageHashesThenEveryScript) {
  // The flag module's hash is listed twice on purpose: the table keeps one hash per script file
  // and does not merge equal ones.
  const std::vector<std::string> scripts = {std::string(kFlagModuleHash), std::string(kFlagModuleHash),
                                            std::string(kBundleHash)};
  for (std::string_view page : {"/index.html", "index.html"}) {
    SCOPED_TRACE(page);
    const std::vector<std::string> hashes = fixture_page().script_hashes_for(page);
    // Stops the test before the indexing and the begin() + 2 below could run past the end.
    ASSERT_EQ(hashes.size(), 5u);
    // The inline style and script in document order; the external and
    // commented-out scripts add nothing.
    EXPECT_EQ(hashes[0], kInlineStyleHash);
    EXPECT_EQ(hashes[1], kInlineScriptHash);
    EXPECT_EQ(sorted({hashes.begin() + 2, hashes.end()}), sorted(scripts));
  }
  // A path without inline blocks of its own gets just the three script hashes.
  EXPECT_EQ(sorted(fixture_page().script_hashes_for("/assets/index-Qw12Er34.js")), sorted(scripts));
}

TEST(EmbeddedFixture, HostDocumentCarriesItsHashesInScriptSrc) {
  const Served served = serve(fixture_page(), "/", kPolicy);
  EXPECT_EQ(served.path, "/index.html");
  EXPECT_EQ(served.mime_type, "text/html");
  ASSERT_TRUE(served.content_security_policy);
  // The page's own inline blocks first, then the fixture's three scripts in
  // table order, which the test does not fix.
  const std::string head = std::string(kPolicy) +
                           " 'sha256-IAdwN3biDCQ3brrgp1m8kBEsPQYyqfREKOEfeoREopc='"
                           " 'sha256-R0CIsPbQaZ0jVinnjwks5TF0G6s85OlpQ40zG8kN788=' ";
  const std::string& policy = *served.content_security_policy;
  // Also protects the substr below, which throws if head is longer than the policy. The prefix
  // works only while script-src is the last directive of kPolicy, as the hashes are then simply
  // appended to it.
  ASSERT_TRUE(policy.starts_with(head)) << policy;
  std::vector<std::string> rest;
  std::istringstream words(policy.substr(head.size()));
  for (std::string word; words >> word;) rest.push_back(word);
  // Only rest is sorted, so the literals must already be in sorted order.
  EXPECT_EQ(sorted(rest), (std::vector<std::string>{"'sha256-aJ+BYEQL1zi+Pq9vo2xRm07ZlZGGSnlfSj2FR2bY8LU='",
                                                    "'sha256-aJ+BYEQL1zi+Pq9vo2xRm07ZlZGGSnlfSj2FR2bY8LU='",
                                                    "'sha256-dpNxv7tKqEYXMUVjSucdsIl7V/c2R4ZccnOX7GNakFc='"}));
  EXPECT_NE(served.content_security_policy->find("script-src 'self' " + std::string(kInlineStyleHash)),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::assets
