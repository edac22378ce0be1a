#include "ipc.hpp"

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

}  // namespace

Expected<state::IpcInvokeRequest, std::string> read_invoke_arguments(std::string_view arguments_json) {
  auto args = json::read<InvokeArguments>(arguments_json);
  if (!args) return fmt::format("invalid args `request` for command `{}`: {}", IPC_COMMAND, args.error());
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
  auto request = read_invoke_arguments(arguments_json);
  if (!request) {
    reply(unexpected(std::move(request).error()));
    return true;
  }
  app.tasks().spawn("ipc_invoke", [&app, request = std::move(request).value(), reply = std::move(reply)] {
    reply(ipc_invoke(app, request));
  });
  return true;
}

}  // namespace vesk
