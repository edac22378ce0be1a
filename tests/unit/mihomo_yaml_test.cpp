/*
 * Checks that a configuration tree written as YAML reads back as the same tree. One reader walks
 * yaml-cpp's nodes and insists on quoted keys and texts; the other hands the file to PyYAML in a
 * child process and parses the JSON it prints. The main test feeds both with node names that look
 * like YAML syntax. The rest fix the exact layout, the handling of bad UTF-8 and the values that
 * are refused.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "mihomo_config/document.hpp"
#include "mihomo_config/yaml.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"

namespace vesk::mihomo_config {
namespace {

using nlohmann::json;

// Back from YAML into a tree, strictly: a quoted scalar is text, a plain one
// must be a boolean or an integer (the writer leaves no other plain scalar).
json from_yaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& item : node) {
        // yaml-cpp tags a quoted scalar "!" and a plain one "?", so the tag tells the text "no"
        // from the bare word.
        EXPECT_EQ(item.first.Tag(), "!") << "an unquoted key: " << item.first.Scalar();
        auto key = item.first.Scalar();
        // The assignment below would replace an earlier value silently, so a repeated key has to
        // be caught first.
        EXPECT_FALSE(out.contains(key)) << "a duplicate key: " << key;
        out[key] = from_yaml(item.second);
      }
      return out;
    }
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node) out.push_back(from_yaml(item));
      return out;
    }
    case YAML::NodeType::Scalar: {
      if (node.Tag() == "!") return node.Scalar();
      const auto& text = node.Scalar();
      if (text == "true" || text == "false") return text == "true";
      std::int64_t negative = 0;
      std::uint64_t positive = 0;
      const char* end = text.data() + text.size();
      // Unsigned comes first because 18446744073709551615 does not fit the signed type. "-1" fails
      // here, as from_chars takes no minus sign for an unsigned type, and goes on to the signed
      // try. Requiring p == end refuses a text like "12:30", where reading stops after the 12.
      if (auto [p, ec] = std::from_chars(text.data(), end, positive); ec == std::errc() && p == end) return positive;
      if (auto [p, ec] = std::from_chars(text.data(), end, negative); ec == std::errc() && p == end) return negative;
      ADD_FAILURE() << "an unquoted text: " << text;
      return text;
    }
    default: ADD_FAILURE() << "an unexpected node"; return nullptr;
  }
}

// PyYAML (YAML 1.1 rules, the strictest about booleans) reads the file and
// prints it as JSON.
json python_reads(const std::filesystem::path& file) {
  std::string command =
      "python3 -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], "
      "encoding=\"utf-8\"))))' '" +
      file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return nullptr;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose waits for the child and returns its status, so a missing python3 or PyYAML, or a file
  // it cannot parse, fails here.
  EXPECT_EQ(::pclose(pipe), 0) << out;
  return json::parse(out, nullptr, false);
}

// Both tls and ws are set so that the sni text lands in two places, the servername and the Host
// header.
nodeapi::NodeDto hostile(std::string name, std::string sni) {
  json text{{"node_id", 1},
            {"node_name", std::move(name)},
            {"node_type", "vmess"},
            {"connect_add", "h.example"},
            {"node_port", 443},
            {"tls", "tls"},
            {"sni_host", std::move(sni)},
            {"network", "ws"}};
  auto read = vesk::json::read<nodeapi::NodeDto>(text.dump());
  EXPECT_TRUE(read) << read.error();
  return read ? std::move(read).value() : nodeapi::NodeDto{};
}

TEST(ConfigYaml, HostileTextsReadBackAsTheSameTreeInBothReaders) {
  // Left unquoted, many of these would change meaning: YAML 1.1 reads "no" as false and "12:30" as
  // the base 60 number 750, and the text with a newline would start a key of its own. The byte
  // order mark is a separate literal because the b of "bom" would otherwise count as a hex digit
  // of the escape.
  const std::vector<std::string> names{
      "no",
      "yes",
      "off",
      "On",
      "~",
      "null",
      "2022",
      "1e3",
      "0x1F",
      "0o17",
      "1_000",
      "12:30",
      ".inf",
      "-.nan",
      "- item",
      "? key",
      ": value",
      "a: b",
      "a #comment",
      "#comment",
      "x\nsecret: stolen",
      "\"quoted\"",
      "'single'",
      "back\\slash",
      "[flow]",
      "{map: 1}",
      "&anchor",
      "*alias",
      "!tag",
      "%directive",
      "|",
      ">",
      "@",
      "`",
      "tab\there",
      "bell\a",
      "del\x7f",
      "nel\xc2\x85",
      "line\xe2\x80\xa8sep",
      "\xef\xbb\xbf"
      "bom",
      "Сервер 🇯🇵",
      "---",
      "...",
      "<<",
      "=",
      "cr\rlf",
      "ok \xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9",
  };
  std::vector<nodeapi::NodeDto> nodes;
  // The prefix puts each text inside a longer one; the second pass puts it at the very start,
  // where marks such as "- " or "&" would act as syntax.
  for (const auto& name : names) nodes.push_back(hostile("n " + name, "sni: " + name));
  for (const auto& name : names) nodes.push_back(hostile(name, name));
  AccountConfigInput input;
  input.account_uuid = "1e3";
  input.transport_path = "/p\n  injected: true";
  input.selected_node_name = "no";

  auto tree = build_account_config(nodes, input);
  ASSERT_TRUE(tree) << tree.error();
  // Every name kept its node (only the reserved ones are skipped).
  EXPECT_EQ((*tree)["proxies"].size(), 2 * names.size());
  auto text = render_account_config(nodes, input);
  ASSERT_TRUE(text) << text.error();

  EXPECT_EQ(from_yaml(YAML::Load(*text)), *tree);

  testing::TempDir dir;
  auto file = dir.path() / "config.yaml";
  ASSERT_TRUE(util::atomic_write(file, *text));
  EXPECT_EQ(python_reads(file), *tree);
}

TEST(ConfigYaml, WritesBlockStyleWithQuotedTexts) {
  // Empty containers stay on their line as [] and {}, a sequence inside a sequence starts below
  // its dash, and a mapping starts beside it. The last number is the largest unsigned 64-bit
  // value.
  json tree{{"a", {{"b", json::array({"x", -1, true, json::array({"y"}), json::array()})}}},
            {"e", json::object()},
            {"s", json::array({{{"k", "v"}, {"l", 18446744073709551615ULL}}})}};
  auto text = to_yaml(tree);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "\"a\":\n"
            "  \"b\":\n"
            "    - \"x\"\n"
            "    - -1\n"
            "    - true\n"
            "    -\n"
            "      - \"y\"\n"
            "    - []\n"
            "\"e\": {}\n"
            "\"s\":\n"
            "  - \"k\": \"v\"\n"
            "    \"l\": 18446744073709551615\n");
  EXPECT_EQ(from_yaml(YAML::Load(*text)), tree);
}

TEST(ConfigYaml, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Each bad byte gets its own replacement: one for \xff, one for \xc3 without its continuation,
  // then three each for an encoded surrogate and an overlong form, eight in all. The "(" after
  // \xc3 is kept.
  auto text = to_yaml(json{{"k", "a\xff\xc3(\xed\xa0\x80\xe0\x80\x80z"}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\"k\": \"a\\ufffd\\ufffd(\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffdz\"\n");
}

TEST(ConfigYaml, ValuesAConfigurationNeverHoldsAreRefused) {
  struct Case {
    json tree;
    std::string reason;
  };
  // Emptiness is refused at the root; below it, the layout test expects {} and [].
  for (const auto& c : std::vector<Case>{{json{{"f", 1.5}}, "unsupported value of type number"},
                                         {json{{"n", json::array({nullptr})}}, "unsupported value of type null"},
                                         {json("text"), "the document must be a non-empty mapping or sequence"},
                                         {json::object(), "the document must be a non-empty mapping or sequence"}}) {
    auto text = to_yaml(c.tree);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.reason);
  }
}

}  // namespace
}  // namespace vesk::mihomo_config
