/*
 * Sends one JSON request through the shared client, straight to the server, and folds transport
 * errors into the two failures the caller supplies.
 */
#include "http/request_json.hpp"

namespace vesk::http {

// An HTTP error status is not a failure here: a 404 comes back as a Response, so the caller must
// check head.status.
Result<Response> request_json(const Client& client, std::string_view method, const std::string& url,
                              const Headers& headers, const std::optional<nlohmann::json>& body,
                              std::uint64_t timeout_ms, Failure timeout, Failure unreachable,
                              std::function<std::optional<std::string>(const ConnectionEnds&)> check_peer) {
  Request request;
  request.method = std::string(method);
  request.url = url;
  request.headers = headers;
  if (body) {
    request.body = body->dump();
  } else if (method != "GET" && method != "HEAD") {
    // For a bodiless DELETE, Client::send sets only the method name, and curl would then state no
    // length.
    request.headers.emplace_back("Content-Length", "0");
  }
  // The limit covers the whole exchange; the replies of a local API are small,
  // so the body is bounded by the same limit as the head.
  request.timeout = std::chrono::milliseconds(timeout_ms);
  request.proxy = ProxyPolicy::Never;
  request.redirects = RedirectPolicy::None;
  request.allowed_schemes = "http,https";
  request.check_peer = std::move(check_peer);

  auto response = client.send(request);
  if (response) return std::move(*response);
  const Error& error = response.error();
  // Tested first because a timeout while connecting sets is_connect too. Whatever remains, even a
  // zero timeout_ms refused before connecting, becomes unreachable, with its cause in "reason".
  if (error.is_timeout) {
    return unexpected(app_error(timeout.code, timeout.message,
                                nlohmann::json{{"method", method}, {"timeoutMs", timeout_ms}, {"url", url}}));
  }
  return unexpected(app_error(unreachable.code, unreachable.message,
                              nlohmann::json{{"method", method}, {"reason", error.message}, {"url", url}}));
}

}  // namespace vesk::http
