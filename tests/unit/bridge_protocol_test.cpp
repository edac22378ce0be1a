/*
 * Checks the messages a page sends to the shell, the answers the shell frames for the page, and
 * the script text that carries a document's token. Table rows write TOKEN where the current token
 * belongs; the row's text is filled in, read, and compared with the call or the drop reason the
 * row names. A call comes back to the test loop only for rows that expect one, so the loops add
 * just the checks on parsed arguments. The framing and script tests read bridge.js from the source
 * tree, so that a change to its mark or token line fails here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/bridge_protocol.hpp"

namespace vesk::shell::bridge_protocol {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

struct Call {
  // A double, because a fractional id such as 4.5 is accepted and must come back unrounded.
  double id;
  std::string command;
  // Compared character for character with the text cut from the message, so a reader that
  // reformats the arguments would fail. A message with no "args" must give "{}".
  std::string arguments_json;
};

// A message, and the call read from it or the reason it is dropped.
struct Message {
  std::string name;
  std::string text;
  // Holding a Dropped means the message must yield no call at all, and that the reason must match
  // too.
  std::variant<Call, Dropped> outcome;
};

std::string with_this_token(std::string text) {
  // The search starts again from the beginning after each replacement, so the loop ends only
  // because kToken does not itself contain the word TOKEN.
  for (auto at = text.find("TOKEN"); at != std::string::npos; at = text.find("TOKEN")) text.replace(at, 5, kToken);
  return text;
}

// The row's message read with this document's token: dropped for the row's
// reason (and then none), or the row's call, id, command and arguments' text.
std::optional<PageCall> read_as_the_row_says(const Message& row) {
  auto call = read_page_message(with_this_token(row.text), kToken);
  if (const auto* dropped = std::get_if<Dropped>(&row.outcome)) {
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The `if` below
    // therefore guards the read of error(), which exists only when the call was not read.
    EXPECT_FALSE(call.ok());
    if (!call.ok()) {
      EXPECT_EQ(call.error(), *dropped);
    }
    return std::nullopt;
  }
  const auto& expected = std::get<Call>(row.outcome);
  EXPECT_TRUE(call.ok()) << (call.ok() ? "" : describe(call.error()));
  if (!call.ok()) return std::nullopt;
  EXPECT_EQ(call->id, expected.id);
  EXPECT_EQ(call->command, expected.command);
  EXPECT_EQ(call->arguments_json, expected.arguments_json);
  return std::move(*call);
}

TEST(BridgeProtocol, ReadsACallOfTheCurrentDocumentOrDropsTheMessage) {
  for (const auto& row : std::vector<Message>{
           {"a call", R"({"id":1,"command":"ipc_invoke","args":{"request":{"channel":"hello"}},"token":"TOKEN"})",
            Call{1, "ipc_invoke", R"({"request":{"channel":"hello"}})"}},
           {"no arguments read as {}", R"({"id":2,"command":"plugin:window|show","token":"TOKEN"})",
            Call{2, "plugin:window|show", "{}"}},
           {"arguments of any kind", R"({"id":3,"command":"c","args":[1,"two",null],"token":"TOKEN"})",
            Call{3, "c", R"([1,"two",null])"}},
           {"a fractional id", R"({"id":4.5,"command":"c","token":"TOKEN"})", Call{4.5, "c", "{}"}},
           {"of repeated tokens the last counts", R"({"id":5,"command":"c","token":"stale","token":"TOKEN"})",
            Call{5, "c", "{}"}},
           {"another document's token", R"({"id":6,"command":"c","token":"stale"})", Dropped::WithoutToken},
           {"the token overwritten by a stale one", R"({"id":7,"command":"c","token":"TOKEN","token":"stale"})",
            Dropped::WithoutToken},
           {"no token", R"({"id":8,"command":"c"})", Dropped::WithoutToken},
           {"a token that is not text", R"({"id":9,"command":"c","token":1})", Dropped::WithoutToken},
           {"an empty token", R"({"id":10,"command":"c","token":""})", Dropped::WithoutToken},
           {"an id that is not a number", R"({"id":"11","command":"c","token":"TOKEN"})", Dropped::Unreadable},
           {"no id", R"({"command":"c","token":"TOKEN"})", Dropped::Unreadable},
           {"a command that is not text", R"({"id":12,"command":["c"],"token":"TOKEN"})", Dropped::Unreadable},
           {"no command", R"({"id":13,"token":"TOKEN"})", Dropped::Unreadable},
           {"not an object", R"([{"id":14,"command":"c","token":"TOKEN"}])", Dropped::Unreadable},
           {"not JSON", "ipc_invoke", Dropped::Unreadable},
           {"cut short", R"({"id":15,"command":"c","token":"TOKEN")", Dropped::Unreadable},
           {"the empty text", "", Dropped::Unreadable},
       }) {
    SCOPED_TRACE(row.name);
    auto call = read_as_the_row_says(row);
    // Empty for a row that expects a drop, and also when a wanted call was not read, a failure
    // already recorded by then.
    if (!call) continue;
    // Here the parsed values are compared, while the text was compared before: for [1,"two",null]
    // both the array and its spelling must survive.
    EXPECT_EQ(call->arguments, nlohmann::json::parse(std::get<Call>(row.outcome).arguments_json));
    EXPECT_FALSE(call->read_error);
  }
}

// Arguments nested deeper than the reader reads (128 levels): the call is
// still read from its top level, its arguments kept as written.
TEST(BridgeProtocol, ACallNestedTooDeepIsReadFromItsTopLevel) {
  // 200 opening and 200 closing brackets, past the 128 levels the reader takes, yet well-formed
  // JSON, so that depth is the one reason parsing stops.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const auto& row : std::vector<Message>{
           {"deep arguments", R"({"id":1,"command":"ipc_invoke","args":)" + deep + R"(,"token":"TOKEN"})",
            Call{1, "ipc_invoke", deep}},
           {"deep arguments, repeated: the last counts",
            R"({"id":1,"command":"ipc_invoke","args":{},"args":)" + deep + R"(,"token":"TOKEN"})",
            Call{1, "ipc_invoke", deep}},
           {"another member deep", R"({"id":1,"command":"ipc_invoke","x":)" + deep + R"(,"token":"TOKEN"})",
            Call{1, "ipc_invoke", "{}"}},
           {"another document's token", R"({"id":1,"command":"ipc_invoke","args":)" + deep + R"(,"token":"stale"})",
            Dropped::WithoutToken},
           {"no token", R"({"id":1,"command":"ipc_invoke","args":)" + deep + "}", Dropped::WithoutToken},
           {"no id", R"({"command":"ipc_invoke","args":)" + deep + R"(,"token":"TOKEN"})", Dropped::Unreadable},
           {"a command that is not text", R"({"id":1,"command":1,"args":)" + deep + R"(,"token":"TOKEN"})",
            Dropped::Unreadable},
           {"a deep array", "[" + deep + "]", Dropped::Unreadable},
       }) {
    SCOPED_TRACE(row.name);
    auto call = read_as_the_row_says(row);
    if (!call) continue;
    // Null arguments together with read_error tell a call whose arguments were not parsed from one
    // that had none, which reads as {}.
    EXPECT_TRUE(call->arguments.is_null());
    ASSERT_TRUE(call->read_error);
    EXPECT_NE(call->read_error->find("at line 1 column"), std::string::npos) << *call->read_error;
  }
}

// The bridge script as the shell embeds it.
std::string bridge_source() {
  // A file that cannot be opened gives an empty text here and no error; the tests assert on the
  // text before relying on it.
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/src/shell/gtk/bridge.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answer is framed as the bridge script reads it: its mark, written in
// the script as a JavaScript string, then "+" and the value or "-" and the
// refusal.
TEST(BridgeProtocol, AnswersAreFramedAsTheBridgeScriptReadsThem) {
  const std::string source = bridge_source();
  ASSERT_FALSE(source.empty());
  // The raw string keeps the backslash, so this looks for the escape as the script spells it,
  // while kAnswerMark below holds the character itself.
  EXPECT_NE(source.find(R"(const answerMark = '\u0001vesk:';)"), std::string::npos);
  EXPECT_NE(source.find("text[answerMark.length] !== '+'"), std::string::npos);
  EXPECT_EQ(kAnswerMark, std::string_view("\x01vesk:"));

  EXPECT_EQ(frame_answer(true, R"({"ok":true})"), std::string("\x01vesk:+") + R"({"ok":true})");
  EXPECT_EQ(frame_answer(true, "null"), "\x01vesk:+null");
  EXPECT_EQ(frame_answer(false, "command x not allowed"), "\x01vesk:-command x not allowed");
  // A refusal that looks like a frame or a value stays the refusal's text.
  EXPECT_EQ(frame_answer(false, "+{}"), "\x01vesk:-+{}");
  // Even an empty refusal keeps its sign: the mark is six characters, so the script finds "-" at
  // index 6.
  EXPECT_EQ(frame_answer(false, ""), "\x01vesk:-");
}

TEST(BridgeProtocol, EachDocumentsScriptCarriesItsToken) {
  const std::string source = bridge_source();
  ASSERT_NE(source.find(std::string("const token = '") + std::string(kTokenPlaceholder) + "';"), std::string::npos);
  const std::string script = with_token(source, kToken);
  EXPECT_EQ(script.find(kTokenPlaceholder), std::string::npos);
  EXPECT_NE(script.find("const token = '" + std::string(kToken) + "';"), std::string::npos);
  // One placeholder exchanged for one token accounts for the whole change in length, so nothing
  // else was added or lost.
  EXPECT_EQ(script.size(), source.size() - kTokenPlaceholder.size() + kToken.size());
  // A script without the placeholder stays as it is.
  EXPECT_EQ(with_token("(() => {})();", kToken), "(() => {})();");
}

}  // namespace
}  // namespace vesk::shell::bridge_protocol
