/*
 * Wraps outcomes in the reply envelope, turns the envelope into text and reads the request record.
 * A result enters through success and an AppError through failure, so each factory fills just one
 * of data and error.
 */
#include "state/ipc.hpp"

namespace vesk::state {

IpcError to_ipc_error(AppError error) {
  return IpcError{std::move(error.code), std::move(error.message), std::move(error.details)};
}

void to_json(nlohmann::ordered_json& out, const IpcError& error) {
  out = nlohmann::ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  if (error.details) out["details"] = nlohmann::ordered_json(*error.details);
}

IpcResponse IpcResponse::success(nlohmann::json data) { return IpcResponse{true, std::move(data), std::nullopt}; }

IpcResponse IpcResponse::failure(AppError error) {
  return IpcResponse{false, std::nullopt, to_ipc_error(std::move(error))};
}

void to_json(nlohmann::ordered_json& out, const IpcResponse& response) {
  out = nlohmann::ordered_json::object();
  out["ok"] = response.ok;
  // A success holding JSON null and a failure both write null here, so a reader has to tell them
  // apart by "ok".
  out["data"] = response.data ? nlohmann::ordered_json(*response.data) : nlohmann::ordered_json(nullptr);
  if (response.error) {
    to_json(out["error"], *response.error);
  } else {
    out["error"] = nullptr;
  }
}

Expected<std::string, std::string> to_text(const IpcResponse& response) {
  try {
    // dump() throws on strings that are not valid UTF-8. The catch hands that back as an error
    // value, so callers need no handler for JSON exceptions.
    return json::to_ordered(response).dump();
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

bool decode(const json::Value& v, IpcInvokeRequest& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "IpcInvokeRequest");
  r.required("channel", out.channel).optional("payload", out.payload);
  return r.finish();
}

}  // namespace vesk::state
