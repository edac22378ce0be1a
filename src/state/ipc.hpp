// The records that cross between the page and the native side: the request
// of `ipc_invoke`, its reply envelope, and the error as the page sees it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "state/app_error.hpp"

namespace vesk::state {

// An AppError as the page receives it; "details" is left out when absent.
struct IpcError {
  std::string code;
  std::string message;
  std::optional<nlohmann::json> details;
};

IpcError to_ipc_error(AppError error);
void to_json(nlohmann::ordered_json& out, const IpcError& error);

// The reply of every call: {"ok", "data", "error"}, all three always written.
struct IpcResponse {
  bool ok = false;
  std::optional<nlohmann::json> data;
  std::optional<IpcError> error;

  static IpcResponse success(nlohmann::json data);
  static IpcResponse failure(AppError error);
};

void to_json(nlohmann::ordered_json& out, const IpcResponse& response);

// The envelope as JSON text, or the writer's fault.
Expected<std::string, std::string> to_text(const IpcResponse& response);

// The argument of `ipc_invoke`: {"channel", "payload"} or [channel, payload?].
struct IpcInvokeRequest {
  std::string channel;
  json::Value payload;  // null when missing
};

bool decode(const json::Value& v, IpcInvokeRequest& out, json::Context& ctx);

}  // namespace vesk::state
