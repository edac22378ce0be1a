// The application's one HTTP client, on libcurl: a fresh connection per
// request, one time limit per exchange, proxies from the environment or none,
// https-only redirects, a body size limit and streaming. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace vesk::http {

struct ClientOptions {
  // Tests only: a CA trusted in addition to the system's trust store. There is
  // no switch that turns verification off.
  std::optional<std::filesystem::path> extra_ca_file = std::nullopt;
  // Tests only: the file read in place of the system's CA bundle and
  // directory.
  std::optional<std::filesystem::path> system_ca_file = std::nullopt;
};

enum class ProxyPolicy {
  FromEnvironment,  // the process's proxy variables, read at each request; loopback hosts always go direct
  Never,            // always direct
};

enum class RedirectPolicy {
  None,       // a 3xx response is returned as it stands
  HttpsOnly,  // followed, up to 10 hops, only to https URLs
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The two ends of a connection as the client sees them.
struct ConnectionEnds {
  std::string remote_ip;  // the server's address, "127.0.0.1"
  int remote_port = 0;
  std::string local_ip;  // this end's address
  int local_port = 0;
};

struct ResponseHead {
  long status = 0;
  std::string final_url;                        // the URL of the response, after any redirects
  std::optional<std::uint64_t> content_length;  // as declared; none for chunked or unstated bodies
  Headers headers;                              // in order received, names as sent
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // One limit on the whole exchange, from connecting to the last body byte.
  // Must be positive: a request without a limit is refused.
  std::chrono::milliseconds timeout{0};
  // Refused on the declared Content-Length, before anything is handed on,
  // and while streaming, the moment the limit is crossed.
  std::optional<std::uint64_t> max_body_bytes;
  ProxyPolicy proxy = ProxyPolicy::FromEnvironment;
  RedirectPolicy redirects = RedirectPolicy::None;
  // Comma-separated schemes the first URL may use: "https", "http" (the
  // loopback control API) or "http,https".
  std::string allowed_schemes = "https";
  // Called once with the head of the final response, before any body byte is
  // handed on; false aborts the exchange.
  std::function<bool(const ResponseHead&)> on_head;
  // Receives the body as it arrives; false aborts. When unset the body
  // collects in Response::body.
  std::function<bool(std::string_view chunk)> on_body;
  // Asked while the exchange runs (at least about once a second, also when
  // no byte arrives); true ends it as Aborted.
  std::function<bool()> cancelled;
  // Called once the connection is made, before any byte of the request is
  // sent. A reason aborts the exchange (ErrorKind::PeerRefused) with
  // nothing sent.
  std::function<std::optional<std::string>(const ConnectionEnds&)> check_peer;
};

struct Response {
  ResponseHead head;
  std::string body;  // empty when the request streamed it to on_body
};

enum class ErrorKind {
  InvalidRequest,    // no time limit, or a malformed method or header
  InvalidUrl,        // the URL does not parse or its scheme is not allowed
  Connect,           // the host could not be resolved or reached
  Timeout,           // the exchange ran past its time limit
  TooLarge,          // the body is larger than max_body_bytes
  InsecureRedirect,  // a redirect to anything but https, refused before it is requested
  Aborted,           // on_head or on_body returned false
  PeerRefused,       // check_peer refused the connection; nothing was sent
  Tls,               // the TLS handshake or the peer's certificate failed
  Network,           // anything else on the way
};

struct Error {
  ErrorKind kind;
  // curl's description, or a short sentence of ours. Never holds the URL.
  std::string message;
  bool is_connect = false;  // failed before a connection was ready (refused, unresolved, TLS, or timed out there)
  bool is_timeout = false;
};

class Client {
 public:
  // "failed to build http client: <cause>" when libcurl cannot start or the
  // extra CA file cannot be read.
  static Expected<std::shared_ptr<Client>, std::string> create(ClientOptions options = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one exchange on a new connection; nothing is retried. Safe to call
  // from any number of threads at once. An exception thrown by on_head or
  // on_body ends the exchange and is rethrown here.
  Expected<Response, Error> send(const Request& request) const;

 private:
  struct Trust;
  explicit Client(std::unique_ptr<const Trust> trust);

  std::unique_ptr<const Trust> trust_;
};

}  // namespace vesk::http
