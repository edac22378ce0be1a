// One JSON request with a time limit, its failures named by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "result.hpp"

namespace vesk::http {

// An error code with its message.
struct Failure {
  std::string_view code;
  std::string_view message;
};

// Sends `method` to `url` with `headers` in their order. A body goes out as
// compact JSON (its content type is the caller's to list); without one,
// every method but GET and HEAD carries "Content-Length: 0". Never through a
// proxy, never redirected, nothing retried. No answer within `timeout_ms`
// gives `timeout` with {"method", "timeoutMs", "url"}; a request that cannot
// be sent or answered gives `unreachable` with {"method", "reason", "url"}.
// The response comes back whole, with any status. `check_peer` (when set)
// vets the connection before anything is sent; a refusal is `unreachable`.
Result<Response> request_json(const Client& client, std::string_view method, const std::string& url,
                              const Headers& headers, const std::optional<nlohmann::json>& body,
                              std::uint64_t timeout_ms, Failure timeout, Failure unreachable,
                              std::function<std::optional<std::string>(const ConnectionEnds&)> check_peer = {});

}  // namespace vesk::http
