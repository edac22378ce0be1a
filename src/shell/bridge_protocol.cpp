#include "shell/bridge_protocol.hpp"

#include "json/value.hpp"

namespace vesk::shell::bridge_protocol {
namespace {

bool has_token(const nlohmann::json& token, std::string_view expected) {
  return token.is_string() && token.get_ref<const std::string&>() == expected;
}

// A message the reader refuses as a whole is read from its outer object
// alone, without descending into its values: with an id, a command and the
// token it is still a call, whose arguments stand as written.
Expected<PageCall, Dropped> read_top_level(std::string_view text, std::string_view token, std::string error) {
  auto members = json::object_members(text);
  if (!members) return Dropped::Unreadable;
  // Of repeated keys the last counts.
  auto raw = [&](std::string_view key) -> std::optional<std::string_view> {
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
      if (it->first == key) return it->second;
    }
    return std::nullopt;
  };
  auto member = [&](std::string_view key) -> std::optional<nlohmann::json> {
    auto value_text = raw(key);
    if (!value_text) return std::nullopt;
    auto value = json::parse(*value_text);
    if (!value) return std::nullopt;
    return value->to_nlohmann();
  };
  auto id = member("id");
  auto command = member("command");
  if (!id || !id->is_number() || !command || !command->is_string()) return Dropped::Unreadable;
  auto given = member("token");
  if (!given || !has_token(*given, token)) return Dropped::WithoutToken;
  PageCall call;
  call.id = id->get<double>();
  call.command = command->get<std::string>();
  call.arguments_json = std::string(raw("args").value_or("{}"));
  call.read_error = std::move(error);
  return call;
}

}  // namespace

std::string_view describe(Dropped reason) {
  switch (reason) {
    case Dropped::Unreadable: return "dropped an unreadable message from the page";
    case Dropped::WithoutToken: return "dropped a message without the bridge's token";
  }
  return "dropped a message from the page";
}

Expected<PageCall, Dropped> read_page_message(std::string_view text, std::string_view token) {
  // The depth-limited reader: a message nested too deep is refused, not recursed into.
  auto parsed = json::parse(text);
  if (!parsed) return read_top_level(text, token, parsed.error());
  nlohmann::json message = parsed->to_nlohmann();
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number() || !message.contains("command") ||
      !message["command"].is_string()) {
    return Dropped::Unreadable;
  }
  // Only the top frame's bridge knows the current document's token.
  if (!message.contains("token") || !has_token(message["token"], token)) return Dropped::WithoutToken;
  PageCall call;
  call.id = message["id"].get<double>();
  call.command = message["command"].get<std::string>();
  call.arguments = message.contains("args") ? message["args"] : nlohmann::json::object();
  call.arguments_json = call.arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return call;
}

std::string frame_answer(bool ok, std::string_view text) {
  std::string framed(kAnswerMark);
  framed += ok ? '+' : '-';
  framed += text;
  return framed;
}

std::string with_token(std::string_view script, std::string_view token) {
  std::string source(script);
  if (auto at = source.find(kTokenPlaceholder); at != std::string::npos) {
    source.replace(at, kTokenPlaceholder.size(), token);
  }
  return source;
}

}  // namespace vesk::shell::bridge_protocol
