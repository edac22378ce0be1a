// The one IPC command the page can call, `ipc_invoke`, and the command
// router that runs each call as a task of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "state/ipc.hpp"

namespace vesk {

class App;

// Reads the argument object of an `ipc_invoke` call, {"request": {...}}. The
// error is the shell's own rejection text; no envelope is made for it.
Expected<state::IpcInvokeRequest, std::string> read_invoke_arguments(std::string_view arguments_json);

// Dispatches one request and gives the reply envelope as JSON text; every
// outcome of every channel is an envelope.
Expected<std::string, std::string> ipc_invoke(App& app, const state::IpcInvokeRequest& request);

// The shell's command router: takes "ipc_invoke" only (false for any other
// name), and runs each call as a task of its own, which answers through
// `reply` with the envelope text or the shell's rejection text.
using CommandReply = std::function<void(Expected<std::string, std::string> result)>;
bool route_command(App& app, std::string_view command, std::string_view arguments_json, CommandReply reply);

}  // namespace vesk
