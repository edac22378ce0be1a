// The protocol between the page's bridge script (src/shell/gtk/bridge.js) and
// the shell: how one message of the page reads as a call or is dropped, how
// its answer is framed, and where the script takes its document's token. It
// knows nothing of a toolkit, so that it builds and is tested without a
// display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace vesk::shell::bridge_protocol {

// Stands in the bridge script for the token of its document.
inline constexpr std::string_view kTokenPlaceholder = "__VESK_BRIDGE_TOKEN__";

// Leads every answer to a message of the page; WebKit's own rejections never
// start with a control character.
inline constexpr std::string_view kAnswerMark = "\x01vesk:";

// One call of the page: {"id": number, "command": text, "args": any, "token": text}.
struct PageCall {
  double id = 0;
  std::string command;
  // "args" ({} without it), read, and as JSON text.
  nlohmann::json arguments;
  std::string arguments_json;
  // Set when the reader refused the message as a whole (its arguments nested
  // deeper than the reader's limit, say) while its top level, read alone,
  // still named a call of this document: the reader's error. `arguments` is
  // then null and `arguments_json` the text of "args" as it stands.
  std::optional<std::string> read_error;
};

// Why a message is dropped: the page then gets no answer from the shell.
enum class Dropped {
  Unreadable,    // no number "id" or text "command" at its top level
  WithoutToken,  // not the token of the current document
};

// The log line of a dropped message.
std::string_view describe(Dropped reason);

// Reads one message of the page (the text it posted) as a call of the
// document whose token is `token`.
Expected<PageCall, Dropped> read_page_message(std::string_view text, std::string_view token);

// The answer to one call, framed as the bridge script reads it: the mark,
// then "+" and the value as JSON text, or "-" and the refusal's text.
std::string frame_answer(bool ok, std::string_view text);

// The bridge script of one document: `script` with its token placeholder
// replaced by `token`.
std::string with_token(std::string_view script, std::string_view token);

}  // namespace vesk::shell::bridge_protocol
