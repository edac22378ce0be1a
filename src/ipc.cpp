#include "ipc.hpp"

#include <optional>

#include <fmt/format.h>

#include "app.hpp"
#include "commands/commands.hpp"

namespace vesk {

namespace {

inline constexpr std::string_view IPC_COMMAND = "ipc_invoke";

struct InvokeArguments {
  state::IpcInvokeRequest request;
};

bool decode(const json::Value& v, InvokeArguments& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "InvokeArguments");
  // The call's argument is an object with the member "request"; only the
  // request inside it also reads from an array.
  if (v.is_array()) ctx.fail(v, fmt::format("invalid type: {}, expected struct InvokeArguments", json::describe(v)));
  r.required("request", out.request);
  return r.finish();
}

std::string rejection(std::string_view reading_error) {
  return fmt::format("invalid args `request` for command `{}`: {}", IPC_COMMAND, reading_error);
}

// The last member `key` of the object `text` holds, read on its own; none
// when the text is no object or the member is missing or unreadable.
std::optional<json::Value> read_member(std::string_view text, std::string_view key) {
  auto members = json::object_members(text);
  if (!members) return std::nullopt;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->first != key) continue;
    auto value = json::parse(it->second);
    if (!value) return std::nullopt;
    return std::move(value).value();
  }
  return std::nullopt;
}

// The channel of a request that could not be read as a whole, when its outer
// objects still name one: {"request": {"channel": "...", ...}}.
std::optional<std::string> readable_channel(std::string_view arguments_json) {
  auto members = json::object_members(arguments_json);
  if (!members) return std::nullopt;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->first != "request") continue;
    auto channel = read_member(it->second, "channel");
    if (!channel || !channel->is_string()) return std::nullopt;
    return channel->as_string();
  }
  return std::nullopt;
}

}  // namespace

Expected<state::IpcInvokeRequest, std::string> read_invoke_arguments(std::string_view arguments_json) {
  auto args = json::read<InvokeArguments>(arguments_json);
  if (!args) return rejection(args.error());
  return std::move(args->request);
}

Expected<std::string, std::string> ipc_invoke(App& app, const state::IpcInvokeRequest& request) {
  auto outcome = commands::handle_invoke(app, request);
  auto envelope = outcome ? state::IpcResponse::success(std::move(outcome).value())
                          : state::IpcResponse::failure(std::move(outcome).error());
  return state::to_text(envelope);
}

bool route_command(App& app, std::string_view command, std::string_view arguments_json, CommandReply reply) {
  if (command != IPC_COMMAND) return false;
  auto args = json::read<InvokeArguments>(arguments_json);
  if (!args) {
    // A request whose channel can still be read (its payload nested deeper
    // than the reader goes, say) is that channel's unreadable payload, and
    // answered as one with an envelope.
    if (auto channel = readable_channel(arguments_json)) {
      auto unreadable = app_error("INVALID_IPC_PAYLOAD", "The IPC payload is invalid",
                                  nlohmann::json{{"channel", *channel}, {"reason", args.error()}});
      reply(state::to_text(state::IpcResponse::failure(std::move(unreadable))));
      return true;
    }
    reply(unexpected(rejection(args.error())));
    return true;
  }
  app.tasks().spawn("ipc_invoke", [&app, request = std::move(args->request), reply = std::move(reply)] {
    reply(ipc_invoke(app, request));
  });
  return true;
}

}  // namespace vesk
