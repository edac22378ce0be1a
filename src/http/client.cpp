#include "http/client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <exception>
#include <mutex>

#include "http/proxy.hpp"
#include "util/fs.hpp"

namespace vesk::http {

namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

constexpr long kMaxRedirects = 10;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct UrlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

Error error(ErrorKind kind, std::string message) { return Error{.kind = kind, .message = std::move(message)}; }

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool scheme_allowed(std::string_view allowed, std::string_view scheme) {
  while (true) {
    auto comma = allowed.find(',');
    auto item = allowed.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (lower(item) == scheme) return true;
    if (comma == std::string_view::npos) return false;
    allowed.remove_prefix(comma + 1);
  }
}

// The parts of the first URL that decide how it is fetched.
struct Target {
  std::string url;  // curl's normalised form of it, which is what gets fetched
  std::string scheme;
  std::string host;
  std::string query;  // kept only to keep it out of error messages
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, UrlTextFree> owned(text);
  return std::string(text);
}

Expected<Target, Error> parse_target(const Request& request) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return error(ErrorKind::InvalidUrl, curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); code != CURLUE_OK) {
    return error(ErrorKind::InvalidUrl, curl_url_strerror(code));
  }
  Target target;
  auto full = url_part(url.get(), CURLUPART_URL);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!full || !scheme || !host) return error(ErrorKind::InvalidUrl, "the URL has no scheme or host");
  target.url = std::move(*full);
  target.scheme = lower(*scheme);
  target.host = std::move(*host);
  target.query = url_part(url.get(), CURLUPART_QUERY).value_or("");
  bool web = target.scheme == "http" || target.scheme == "https";
  if (!web || !scheme_allowed(request.allowed_schemes, target.scheme)) {
    return error(ErrorKind::InvalidUrl, "the URL's scheme is not allowed for this request");
  }
  return target;
}

Expected<void, Error> check_request(const Request& request) {
  if (request.timeout.count() <= 0) return error(ErrorKind::InvalidRequest, "the request has no time limit");
  if (!is_token(request.method)) return error(ErrorKind::InvalidRequest, "the request method is malformed");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return error(ErrorKind::InvalidRequest, "a request header is malformed");
    }
  }
  return {};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The declared body length: none for a chunked (or otherwise encoded)
// transfer or when Content-Length is absent or not a plain number.
std::optional<std::uint64_t> declared_length(const Headers& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    auto key = lower(name);
    if (key == "transfer-encoding") return std::nullopt;
    if (key != "content-length" || length) continue;
    if (value.empty() || value.size() > 19) continue;
    std::uint64_t n = 0;
    bool digits = true;
    for (char c : value) {
      digits = digits && c >= '0' && c <= '9';
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) length = n;
  }
  return length;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (lower(header.first) == name) return true;
  }
  return false;
}

// The state of one exchange, shared with curl's callbacks.
struct Exchange {
  Exchange(const Request& r, CURL* e) : request(r), easy(e) {}

  const Request& request;
  CURL* easy;
  Response response;
  Headers headers;  // of the response being read
  bool head_delivered = false;
  bool connected = false;
  std::uint64_t received = 0;
  std::optional<Error> stop;  // why a callback ended the exchange
  std::exception_ptr thrown;

  bool halt(ErrorKind kind, std::string message) {
    stop = error(kind, std::move(message));
    return false;
  }

  // Hands the head of the final response to the caller, after the check of
  // its declared length; false ends the exchange.
  bool deliver_head() {
    head_delivered = true;
    auto& head = response.head;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) head.final_url = url;
    head.headers = std::move(headers);
    head.content_length = declared_length(head.headers);
    bool has_body = request.method != "HEAD";
    if (has_body && request.max_body_bytes && head.content_length && *head.content_length > *request.max_body_bytes) {
      return halt(ErrorKind::TooLarge, "the response body is larger than allowed");
    }
    if (request.on_head && !request.on_head(head)) return halt(ErrorKind::Aborted, "the response was refused");
    return true;
  }

  // At the blank line after a head. An informational response or a redirect
  // curl is about to follow is not the final response.
  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;
    bool follows = request.redirects == RedirectPolicy::HttpsOnly && status >= 300 && status < 400 &&
                   has_header(headers, "location");
    if (follows) return true;
    return deliver_head();
  }

  bool header_line(std::string_view line) {
    if (head_delivered) return true;  // trailers after the body
    if (line.starts_with("HTTP/")) {
      headers.clear();
      return true;
    }
    auto text = trim(line);
    if (text.empty()) return end_of_head();
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().second += " ";
      headers.back().second += text;
      return true;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    headers.emplace_back(std::string(text.substr(0, colon)), std::string(trim(text.substr(colon + 1))));
    return true;
  }

  bool body_chunk(std::string_view chunk) {
    if (!head_delivered && !deliver_head()) return false;
    if (chunk.empty()) return true;
    received += chunk.size();
    if (request.max_body_bytes && received > *request.max_body_bytes) {
      return halt(ErrorKind::TooLarge, "the response body is larger than allowed");
    }
    if (!request.on_body) {
      response.body.append(chunk);
      return true;
    }
    if (!request.on_body(chunk)) return halt(ErrorKind::Aborted, "the response was refused");
    return true;
  }
};

// The callbacks run inside curl's C code: nothing may unwind through it, so an
// exception is kept and rethrown once curl has returned.
template <class Step>
std::size_t guarded(Exchange& exchange, std::size_t size, Step step) {
  try {
    return step() ? size : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    exchange.thrown = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  return guarded(exchange, n, [&] { return exchange.header_line(std::string_view(data, n)); });
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  return guarded(exchange, n, [&] { return exchange.body_chunk(std::string_view(data, n)); });
}

// Called once the connection (and its TLS session) is ready, just before the
// request goes out: the last point at which nothing has been sent.
int on_connected(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.connected = true;
  if (!exchange.request.check_peer) return CURL_PREREQFUNC_OK;
  try {
    ConnectionEnds ends{remote_ip != nullptr ? remote_ip : "", remote_port, local_ip != nullptr ? local_ip : "",
                        local_port};
    auto refused = exchange.request.check_peer(ends);
    if (!refused) return CURL_PREREQFUNC_OK;
    exchange.halt(ErrorKind::PeerRefused, std::move(*refused));
    exchange.stop->is_connect = true;
  } catch (...) {
    exchange.thrown = std::current_exception();
  }
  return CURL_PREREQFUNC_ABORT;
}

// curl's progress callback, which also runs while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  try {
    if (exchange.request.cancelled && exchange.request.cancelled()) {
      (void)exchange.halt(ErrorKind::Aborted, "the exchange was cancelled");
      return 1;
    }
  } catch (...) {
    exchange.thrown = std::current_exception();
    return 1;
  }
  return 0;
}

// Gives the connection the client's trust store in place of the empty one
// libcurl made for it (each exchange tells libcurl to read no CA file).
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// curl's text for a failure, checked so that no URL, and none of the request's
// query, ever reaches the caller through it.
std::string failure_text(CURLcode code, const char* buffer, const Target& target) {
  std::string text(trim(buffer));
  bool leaks =
      text.find("://") != std::string::npos || (!target.query.empty() && text.find(target.query) != std::string::npos);
  if (text.empty() || leaks) text = curl_easy_strerror(code);
  return text;
}

Error failure(CURLcode code, const char* buffer, const Exchange& exchange, const Target& target) {
  Error e = error(ErrorKind::Network, failure_text(code, buffer, target));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.kind = ErrorKind::Connect;
      e.is_connect = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = ErrorKind::Timeout;
      e.is_timeout = true;
      e.is_connect = !exchange.connected;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first URL's scheme was checked before the exchange, so this is a
      // redirect curl refused to follow.
      if (exchange.request.redirects == RedirectPolicy::HttpsOnly) {
        e.kind = ErrorKind::InsecureRedirect;
        e.message = "a redirect to a URL that is not https was refused";
      }
      break;
    case CURLE_URL_MALFORMAT:
      // Before any request went out it can only be the first URL.
      if (!exchange.connected) e.kind = ErrorKind::InvalidUrl;
      break;
    default:
      if (is_tls_failure(code)) {
        e.kind = ErrorKind::Tls;
        e.is_connect = !exchange.connected;
      }
      break;
  }
  return e;
}

}  // namespace

// The certificates trusted: the system's CA bundle and directory, where
// libcurl would read them for each connection, and the extra CAs. Read once
// and shared by every connection: reading the system's bundle of some 150
// certificates took about 20 ms of each HTTPS exchange.
struct Client::Trust {
  std::unique_ptr<X509_STORE, StoreFree> store;
};

Client::Client(std::unique_ptr<const Trust> trust) : trust_(std::move(trust)) {}
Client::~Client() = default;

Expected<std::shared_ptr<Client>, std::string> Client::create(ClientOptions options) {
  const std::string prefix = "failed to build http client: ";
  if (auto code = global_init(); code != CURLE_OK) return vesk::unexpected(prefix + curl_easy_strerror(code));

  // The store is handed over through the TLS context hook, which needs curl
  // built on OpenSSL.
  std::unique_ptr<CURL, EasyFree> probe(curl_easy_init());
  if (!probe || curl_easy_setopt(probe.get(), CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) != CURLE_OK) {
    return vesk::unexpected(prefix + "this libcurl cannot be given a trust store");
  }
  auto trust = std::make_unique<Trust>();
  trust->store.reset(X509_STORE_new());
  if (!trust->store) return vesk::unexpected(prefix + "out of memory");

  // libcurl's own defaults (Debian's: /etc/ssl/certs/ca-certificates.crt and
  // /etc/ssl/certs). A location that cannot be read adds nothing, and an
  // exchange with a server it would have vouched for then fails as a TLS
  // error, as it does when libcurl reads it.
  char* ca_file = nullptr;
  char* ca_dir = nullptr;
  if (options.system_ca_file) {
    ca_file = const_cast<char*>(options.system_ca_file->c_str());
  } else {
    (void)curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &ca_file);
    (void)curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &ca_dir);
  }
  if (ca_file != nullptr) (void)X509_STORE_load_locations(trust->store.get(), ca_file, nullptr);
  if (ca_dir != nullptr) (void)X509_STORE_load_locations(trust->store.get(), nullptr, ca_dir);
  ERR_clear_error();

  if (options.extra_ca_file) {
    auto bytes = util::read_file(*options.extra_ca_file);
    if (!bytes) return vesk::unexpected(prefix + "cannot read the extra CA file: " + bytes.error());
    if (!*bytes) return vesk::unexpected(prefix + "cannot read the extra CA file: it does not exist");
    const std::string& pem = **bytes;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int added = 0;
    while (bio) {
      std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!cert) break;
      if (X509_STORE_add_cert(trust->store.get(), cert.get()) != 1) {
        ERR_clear_error();
        return vesk::unexpected(prefix + "a certificate of the extra CA file cannot be trusted");
      }
      ++added;
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (added == 0) return vesk::unexpected(prefix + "the extra CA file holds no PEM certificate");
  }
  return std::shared_ptr<Client>(new Client(std::move(trust)));
}

Expected<Response, Error> Client::send(const Request& request) const {
  VESK_TRY_VOID(check_request(request));
  VESK_TRY(Target target, parse_target(request));

  std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
  if (!handle) return error(ErrorKind::Network, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURL* easy = handle.get();
  Exchange exchange(request, easy);
  char buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return error(ErrorKind::Network, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    (void)headers.release();
    headers.reset(grown);
  }

  ProxyRoute route;  // direct
  if (request.proxy == ProxyPolicy::FromEnvironment) {
    route = proxy_from_environment(target.scheme, target.host, util::process_env);
  }
  if (route.proxy.empty()) route.no_proxy = "*";

  auto timeout = request.timeout.count() > LONG_MAX ? LONG_MAX : static_cast<long>(request.timeout.count());

  void* self = &exchange;
  const CURLcode common[] = {
      curl_easy_setopt(easy, CURLOPT_URL, target.url.c_str()),
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, buffer),
      curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L),
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L),
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L),
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout),
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.redirects == RedirectPolicy::HttpsOnly ? 1L : 0L),
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects),
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(easy, CURLOPT_PROXY, route.proxy.c_str()),
      curl_easy_setopt(easy, CURLOPT_NOPROXY, route.no_proxy.c_str()),
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),  // a proxy's CONNECT reply is not the response
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()),
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, self),
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write),
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, self),
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected),
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, self),
  };
  CURLcode set = CURLE_OK;
  for (CURLcode c : common) {
    if (set == CURLE_OK) set = c;
  }
  auto option = [&set](CURLcode c) {
    if (set == CURLE_OK) set = c;
  };
  if (request.cancelled) {
    option(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress));
    option(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, self));
    option(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  }
  // The server's certificate is checked against the client's store alone.
  option(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
  option(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  option(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context));
  option(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, trust_->store.get()));
  if (request.method == "HEAD") {
    option(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else {
    if (request.body || request.method == "POST") {
      // The body stays in `request`, which outlives the exchange.
      const char* data = request.body ? request.body->data() : "";
      auto size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
      option(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size));
      option(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data));
    }
    // POSTFIELDS makes a POST; any other method is named outright.
    if (request.method != "POST" && (request.method != "GET" || request.body)) {
      option(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  }
  if (set != CURLE_OK) return error(ErrorKind::Network, curl_easy_strerror(set));

  CURLcode code = curl_easy_perform(easy);
  if (exchange.thrown) std::rethrow_exception(exchange.thrown);
  if (exchange.stop) return std::move(*exchange.stop);
  if (code != CURLE_OK) return failure(code, buffer, exchange, target);
  if (!exchange.head_delivered && !exchange.deliver_head()) return std::move(*exchange.stop);
  return std::move(exchange.response);
}

}  // namespace vesk::http
