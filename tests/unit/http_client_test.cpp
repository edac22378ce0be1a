#include <gtest/gtest.h>

#include "ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "http/client.hpp"
#include "temp_dir.hpp"
#include "test_tls.hpp"

namespace vesk::http {

void PrintTo(ErrorKind kind, std::ostream* os) {
  static const char* const names[] = {"InvalidRequest",   "InvalidUrl", "Connect", "Timeout", "TooLarge",
                                      "InsecureRedirect", "Aborted",    "Tls",     "Network"};
  *os << names[static_cast<int>(kind)];
}

namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestTls;

// An httplib server on 127.0.0.1 at a port the system picks, serving on its
// own thread until the object goes away. Routes are set before it starts.
class Served {
 public:
  explicit Served(std::unique_ptr<httplib::Server> server, std::string scheme = "http")
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Served() {
    server_->stop();
    thread_.join();
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

std::unique_ptr<httplib::Server> tls_server(const TestTls& tls) {
  auto server = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  if (!server->is_valid()) throw std::runtime_error("test TLS server is not valid");
  return server;
}

// A bare TCP server on 127.0.0.1 for replies httplib will not make. For each
// connection it records what arrives up to the end of the request head, sends
// `reply` and closes; with `hold` it keeps the connection open until the peer
// leaves. An empty reply with hold never answers at all. With a tunnel port it
// is a proxy: after the reply, bytes flow both ways between the client and
// that port on 127.0.0.1, whatever host the client asked for.
class RawServer {
 public:
  explicit RawServer(std::string reply, bool hold = false, int tunnel_port = 0)
      : reply_(std::move(reply)), hold_(hold), tunnel_port_(tunnel_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("raw test server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for `fd` to be readable; false when the server is stopping.
  bool readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void serve() {
    while (readable(listener_)) {
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && readable(conn)) {
        ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      if (!head.empty()) {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
      }
      if (!reply_.empty()) (void)::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (tunnel_port_ != 0) tunnel(conn);
      while (hold_ && readable(conn) && ::recv(conn, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(conn);
    }
  }

  void tunnel(int conn) const {
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(tunnel_port_));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      char buffer[16384];
      pollfd fds[3] = {{conn, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      bool open = true;
      while (open && ::poll(fds, 3, -1) >= 0 && (fds[2].revents & POLLIN) == 0) {
        for (int i = 0; i < 2 && open; ++i) {
          if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
          open = n > 0 && ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    ::close(upstream);
  }

  std::string reply_;
  bool hold_;
  int tunnel_port_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Holds server handlers until it is opened, or for 20 s at most. Copies share
// one state, so a handler can hold a copy while the test opens the original.
class Gate {
 public:
  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, 20s, [&] { return state_->open; });
  }
  void open() const {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Opens the gate when the test's scope ends, before the server behind it stops.
struct OpenOnExit {
  Gate gate;
  ~OpenOnExit() { gate.open(); }
};

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Clears every proxy variable, then sets the given ones, for the length of a
// test; the previous values come back afterwards.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
    for (const char* name : kProxyVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::shared_ptr<Client> make_client(std::optional<std::filesystem::path> extra_ca = std::nullopt) {
  auto client = Client::create(ClientOptions{.extra_ca_file = std::move(extra_ca)});
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

Request request_for(std::string url) {
  Request request;
  request.url = std::move(url);
  request.timeout = 30s;  // a limit that only a hung exchange reaches
  request.allowed_schemes = "http,https";
  return request;
}

std::string header_of(const ResponseHead& head, const std::string& name) {
  for (const auto& [key, value] : head.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// Serves the fixed routes most tests use.
std::unique_ptr<httplib::Server> with_routes(std::unique_ptr<httplib::Server> server) {
  server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Reply", "yes");
    res.set_content("hello world", "text/plain");
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Token"));
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  server->Get("/echo", echo);
  server->Post("/echo", echo);
  server->Put("/echo", echo);
  server->Patch("/echo", echo);
  server->Delete("/echo", echo);
  server->Get("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("reply " + req.get_param_value("n"), "text/plain");
  });
  server->Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  return server;
}

TEST(HttpClientExchange, GetReturnsStatusHeadersBodyAndUrl) {
  Served http(with_routes(std::make_unique<httplib::Server>()));
  auto r = make_client()->send(request_for(http.url("/hello")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, "hello world");
  EXPECT_EQ(r->head.content_length, 11u);
  EXPECT_EQ(header_of(r->head, "X-Reply"), "yes");
  EXPECT_EQ(r->head.final_url, http.url("/hello"));
}

TEST(HttpClientExchange, MethodHeadersAndBodyReachTheServer) {
  Served http(with_routes(std::make_unique<httplib::Server>()));
  auto client = make_client();
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string reply;
  };
  const Case cases[] = {{"GET", std::nullopt, "GET "},
                        {"POST", std::string("payload"), "POST payload"},
                        {"POST", std::nullopt, "POST "},
                        {"PUT", std::string("new"), "PUT new"},
                        {"PATCH", std::string("{\"a\":1}"), "PATCH {\"a\":1}"},
                        {"DELETE", std::nullopt, "DELETE "},
                        {"HEAD", std::nullopt, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto request = request_for(http.url("/echo"));
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"X-Token", "abc 123"}};
    auto r = client->send(request);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body, c.reply);
    EXPECT_EQ(header_of(r->head, "X-Echo"), "abc 123");
  }
}

TEST(HttpClientExchange, RequestHeadersGoOutAsGivenAndNothingOfOurOwnIsAdded) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto request = request_for(server.url("/path?q=1"));
  request.headers = {{"X-Token", "abc 123"}, {"X-Empty", ""}, {"X-Twice", "1"}, {"X-Twice", "2"}};
  auto r = make_client()->send(request);
  ASSERT_TRUE(r) << r.error().message;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                         "\r\nAccept: */*\r\nX-Token: abc 123\r\nX-Empty:\r\nX-Twice: 1\r\nX-Twice: 2");
}

TEST(HttpClientExchange, HeadIsNotRefusedForTheLengthItDeclares) {
  Served http(with_routes(std::make_unique<httplib::Server>()));
  auto request = request_for(http.url("/hello"));
  request.method = "HEAD";
  request.max_body_bytes = 4;
  auto r = make_client()->send(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->head.content_length, 11u);
  EXPECT_EQ(r->body, "");
}

TEST(HttpClientExchange, HeadGoesToOnHeadOnceBeforeTheBodyStreamsToOnBody) {
  Served http(with_routes(std::make_unique<httplib::Server>()));
  auto client = make_client();
  for (std::string path : {"/hello", "/empty"}) {
    SCOPED_TRACE(path);
    std::vector<std::string> events;
    auto request = request_for(http.url(path));
    request.on_head = [&](const ResponseHead& head) {
      events.push_back("head " + std::to_string(head.status) + " " + head.final_url);
      return true;
    };
    request.on_body = [&](std::string_view chunk) {
      events.push_back("body " + std::string(chunk));
      return true;
    };
    auto r = client->send(request);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "");  // streamed, not collected
    if (path == "/hello") {
      EXPECT_EQ(events, (std::vector<std::string>{"head 200 " + http.url(path), "body hello world"}));
    } else {
      EXPECT_EQ(events, (std::vector<std::string>{"head 204 " + http.url(path)}));
    }
  }
}

TEST(HttpClientExchange, ReaderRefusingTheHeadOrBodyAbortsTheExchange) {
  Served http(with_routes(std::make_unique<httplib::Server>()));
  auto client = make_client();
  for (bool refuse_head : {true, false}) {
    SCOPED_TRACE(refuse_head ? "head refused" : "body refused");
    int bodies = 0;
    auto request = request_for(http.url("/hello"));
    request.on_head = [&](const ResponseHead&) { return !refuse_head; };
    request.on_body = [&](std::string_view) {
      ++bodies;
      return false;
    };
    auto r = client->send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Aborted);
    EXPECT_EQ(bodies, refuse_head ? 0 : 1);
  }
}

TEST(HttpClientExchange, ExceptionFromAReaderComesOutOfSend) {
  Served http(with_routes(std::make_unique<httplib::Server>()));
  auto request = request_for(http.url("/hello"));
  request.on_body = [](std::string_view) -> bool { throw std::runtime_error("reader failed"); };
  EXPECT_THROW((void)make_client()->send(request), std::runtime_error);
}

TEST(HttpClientExchange, ConcurrentSendsEachGetTheirOwnResponse) {
  TempDir dir;
  auto tls = testing::make_test_tls(dir.path());
  Served http(with_routes(std::make_unique<httplib::Server>()));
  Served https(with_routes(tls_server(tls)), "https");
  auto client = make_client(tls.ca_file);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        std::string n = std::to_string(t * 100 + i);
        const Served& server = (t + i) % 2 ? https : http;
        auto r = client->send(request_for(server.url("/n?n=" + n)));
        if (!r || r->body != "reply " + n) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// What a failure says about itself: its kind, its flags, and a message that
// never repeats the URL or its query (which can carry a key).
struct FailureCase {
  std::string name;
  std::function<Request()> make;
  ErrorKind kind;
  bool is_connect;
  bool is_timeout;
  std::vector<std::pair<std::string, std::string>> env = {};  // proxy variables for the case
};

TEST(HttpClientFailure, KindFlagsAndMessagesWithoutTheUrl) {
  TempDir dir;
  auto tls = testing::make_test_tls(dir.path());
  auto wrong_name = testing::make_test_tls(dir.path() / "wrong", {"DNS:other.example"});
  Gate gate;
  auto slow_routes = std::make_unique<httplib::Server>();
  slow_routes->Get("/slow", [gate](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  Served slow(std::move(slow_routes));
  OpenOnExit release{gate};
  Served https(with_routes(tls_server(tls)), "https");
  Served misnamed(with_routes(tls_server(wrong_name)), "https");
  RawServer silent("", true);  // accepts, never answers: the TLS handshake never ends
  const std::string secret = "?key=SECRET-KEY-1234";
  int refused_port = testing::unused_port();

  auto timed = [](Request r) {
    r.timeout = 300ms;
    return r;
  };
  const FailureCase cases[] = {
      {"refused", [&] { return request_for("http://127.0.0.1:" + std::to_string(refused_port) + "/a" + secret); },
       ErrorKind::Connect, true, false},
      {"server too slow", [&] { return timed(request_for(slow.url("/slow" + secret))); }, ErrorKind::Timeout, false,
       true},
      {"handshake too slow", [&] { return timed(request_for(silent.url("/a" + secret, "https"))); }, ErrorKind::Timeout,
       true, true},
      {"untrusted certificate", [&] { return request_for(https.url("/hello" + secret)); }, ErrorKind::Tls, true, false},
      {"certificate for another host", [&] { return request_for(misnamed.url("/hello" + secret)); }, ErrorKind::Tls,
       true, false},
      // curl's own text here would quote the proxy URL, password and all.
      {"proxy of an unknown kind",
       [&] { return request_for("http://example.invalid/a" + secret); },
       ErrorKind::Connect,
       true,
       false,
       {{"http_proxy", "socks9://user:SECRET-PASS@127.0.0.1:1"}}},
  };
  // Trusts both CAs, so only the untrusted case lacks its CA.
  auto both = dir.path() / "both.pem";
  testing::write_text(both, tls.ca_pem + wrong_name.ca_pem);
  auto trusting = make_client(both);
  auto plain = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    auto request = c.make();
    auto started = std::chrono::steady_clock::now();
    auto r = (c.name == "untrusted certificate" ? plain : trusting)->send(request);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // gave up rather than waited
    const auto& e = r.error();
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.is_connect, c.is_connect);
    EXPECT_EQ(e.is_timeout, c.is_timeout);
    EXPECT_FALSE(e.message.empty());
    EXPECT_EQ(e.message.find("SECRET"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("://"), std::string::npos) << e.message;
  }
}

TEST(HttpClientFailure, InvalidUrlsAndSchemesNotAllowedAreRefusedBeforeSending) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string allowed;
  };
  const Case cases[] = {
      {"", "http,https"},
      {"not a url", "http,https"},
      {"127.0.0.1:" + port + "/no-scheme", "http,https"},
      {"http://", "http,https"},
      {"http://127.0.0.1:" + port + "/a b?key=SECRET", "http,https"},
      {"http://127.0.0.1:99999/?key=SECRET", "http,https"},
      {"https://[::1/?key=SECRET", "http,https"},
      {"ftp://127.0.0.1:" + port + "/", "http,https,ftp"},
      {"file:///etc/passwd", "file"},
      {"http://127.0.0.1:" + port + "/?key=SECRET", "https"},
      {"https://127.0.0.1:" + port + "/?key=SECRET", "http"},
      {"http://127.0.0.1:" + port + "/", ""},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " allowing " + c.allowed);
    auto request = request_for(c.url);
    request.allowed_schemes = c.allowed;
    auto r = client->send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidUrl);
    EXPECT_EQ(r.error().message.find("SECRET"), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientFailure, MalformedRequestsAreRefusedBeforeSending) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  auto client = make_client();
  struct Case {
    std::string name;
    std::function<void(Request&)> change;
  };
  const Case cases[] = {
      {"no time limit", [](Request& r) { r.timeout = 0ms; }},
      {"negative time limit", [](Request& r) { r.timeout = -5ms; }},
      {"empty method", [](Request& r) { r.method = ""; }},
      {"method with a space", [](Request& r) { r.method = "GET /x HTTP/1.1\r\nX:"; }},
      {"header value with a line break",
       [](Request& r) {
         r.headers = {{"X-A", "1\r\nX-Injected: 1"}};
       }},
      {"header name with a colon",
       [](Request& r) {
         r.headers = {{"X-A: 1\r\nX-B", "2"}};
       }},
      {"empty header name",
       [](Request& r) {
         r.headers = {{"", "2"}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_for(server.url("/"));
    c.change(request);
    auto r = client->send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientCreate, ExtraCaFileThatCannotBeUsedFailsToBuild) {
  TempDir dir;
  testing::write_text(dir.path() / "garbage.pem", "not a certificate\n");
  for (auto path : {dir.path() / "missing.pem", dir.path() / "garbage.pem", dir.path()}) {
    SCOPED_TRACE(path.string());
    auto client = Client::create(ClientOptions{.extra_ca_file = path});
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().starts_with("failed to build http client: ")) << client.error();
  }
}

// The body size limit, against exact bytes on the wire.
struct LimitCase {
  std::string name;
  std::string reply;
  bool hold;  // the server keeps the connection open after `reply`
  std::uint64_t limit;
  bool accepted;
  bool head_seen;              // on_head was called
  std::size_t body_delivered;  // at most this many bytes reached on_body
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::string chunked(std::size_t chunks, std::size_t size, bool last) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char length[32];
  std::snprintf(length, sizeof length, "%zx\r\n", size);
  for (std::size_t i = 0; i < chunks; ++i) out += length + std::string(size, 'c') + "\r\n";
  if (last) out += "0\r\n\r\n";
  return out;
}

std::string declared(std::size_t length, std::size_t sent) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" +
         std::string(sent, 'd');
}

const std::string kUndeclared = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1000, 'u');

class HttpClientBodyLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HttpClientBodyLimit, RefusesDeclaredLengthUpFrontAndStreamedBytesAtTheLimit) {
  const auto& c = GetParam();
  RawServer server(c.reply, c.hold);
  auto client = make_client();
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming ? "streaming to on_body" : "collecting");
    bool head_seen = false;
    std::size_t delivered = 0;
    auto request = request_for(server.url("/"));
    request.max_body_bytes = c.limit;
    request.on_head = [&](const ResponseHead&) { return head_seen = true; };
    if (streaming) {
      request.on_body = [&](std::string_view chunk) {
        delivered += chunk.size();
        return true;
      };
    }
    auto r = client->send(request);
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(streaming ? delivered : r->body.size(), c.body_delivered);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
      EXPECT_LE(delivered, c.body_delivered);
    }
    EXPECT_EQ(head_seen, c.head_seen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpClientBodyLimit,
    ::testing::Values(LimitCase{"DeclaredOverLimit", declared(1000, 1000), false, 999, false, false, 0},
                      // Refused on the declaration alone, with the body still to come.
                      LimitCase{"DeclaredOverLimitBeforeTheBody", declared(1000000, 10), true, 1000, false, false, 0},
                      LimitCase{"DeclaredAtLimit", declared(1000, 1000), false, 1000, true, true, 1000},
                      LimitCase{"ChunkedPastLimit", chunked(10, 100, true), false, 550, false, true, 550},
                      // Stops on the bytes that crossed the limit, with the stream still open.
                      LimitCase{"ChunkedPastLimitStillSending", chunked(6, 100, false), true, 550, false, true, 550},
                      LimitCase{"ChunkedAtLimit", chunked(10, 100, true), false, 1000, true, true, 1000},
                      LimitCase{"UndeclaredPastLimit", kUndeclared, false, 999, false, true, 999},
                      LimitCase{"UndeclaredAtLimit", kUndeclared, false, 1000, true, true, 1000}),
    [](const auto& param_info) { return param_info.param.name; });

// Serves `target` as a redirect from /go with `status`, /loop to itself, and counts requests.
std::unique_ptr<httplib::Server> redirecting(std::unique_ptr<httplib::Server> server, std::string target, int status,
                                             std::atomic<int>& requests) {
  server->Get("/go", [target, status, &requests](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_redirect(target, status);
  });
  server->Get("/loop", [&requests](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_redirect("/loop", 302);
  });
  server->Get("/final", [&requests](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    res.set_content("final " + req.get_param_value("q"), "text/plain");
  });
  return server;
}

class HttpClientRedirect : public ::testing::Test {
 protected:
  TempDir dir_;
  TestTls tls_ = testing::make_test_tls(dir_.path());
  std::shared_ptr<Client> client_ = make_client(tls_.ca_file);
};

TEST_F(HttpClientRedirect, ToHttpIsRefusedBeforeAnyRequestGoesThere) {
  std::atomic<int> http_requests{0}, https_requests{0};
  Served http(redirecting(std::make_unique<httplib::Server>(), "", 302, http_requests));
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    Served https(redirecting(tls_server(tls_), http.url("/final?q=1"), status, https_requests), "https");
    bool head_seen = false;
    auto request = request_for(https.url("/go"));
    request.redirects = RedirectPolicy::HttpsOnly;
    request.on_head = [&](const ResponseHead&) { return head_seen = true; };
    auto r = client_->send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InsecureRedirect);
    EXPECT_EQ(r.error().message.find("://"), std::string::npos) << r.error().message;
    EXPECT_FALSE(head_seen);
  }
  EXPECT_EQ(https_requests.load(), 5);
  EXPECT_EQ(http_requests.load(), 0);
}

TEST_F(HttpClientRedirect, ToHttpsIsFollowedToTheFinalUrl) {
  std::atomic<int> requests{0};
  Served second(redirecting(tls_server(tls_), "", 302, requests), "https");
  Served first(redirecting(tls_server(tls_), second.url("/final?q=2"), 307, requests), "https");
  std::vector<ResponseHead> heads;
  auto request = request_for(first.url("/go"));
  request.redirects = RedirectPolicy::HttpsOnly;
  request.on_head = [&](const ResponseHead& head) {
    heads.push_back(head);
    return true;
  };
  auto r = client_->send(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, "final 2");
  EXPECT_EQ(r->head.final_url, second.url("/final?q=2"));
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(heads[0].final_url, second.url("/final?q=2"));
  EXPECT_EQ(header_of(heads[0], "Location"), "<absent>");  // the redirect's own headers are not mixed in
}

TEST_F(HttpClientRedirect, NoneReturnsTheRedirectAsItStands) {
  std::atomic<int> requests{0};
  Served https(redirecting(tls_server(tls_), "https://127.0.0.1:1/final", 302, requests), "https");
  auto r = client_->send(request_for(https.url("/go")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->head.status, 302);
  EXPECT_EQ(header_of(r->head, "Location"), "https://127.0.0.1:1/final");
  EXPECT_EQ(r->head.final_url, https.url("/go"));
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(HttpClientRedirect, EndlessRedirectsStopAfterTenHops) {
  std::atomic<int> requests{0};
  Served https(redirecting(tls_server(tls_), "", 302, requests), "https");
  auto request = request_for(https.url("/loop"));
  request.redirects = RedirectPolicy::HttpsOnly;
  auto r = client_->send(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Network);
  EXPECT_EQ(requests.load(), 11);
}

TEST(HttpClientTrust, HttpsServerIsTrustedThroughTheSystemBundleOrTheExtraCa) {
  TempDir dir;
  auto tls = testing::make_test_tls(dir.path());
  auto other = testing::make_test_tls(dir.path() / "other");
  Served https(with_routes(tls_server(tls)), "https");
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> system_ca;  // in place of the system's bundle
    std::optional<std::filesystem::path> extra_ca;
    bool accepted;
  };
  const Case cases[] = {
      {"the system's trust only", std::nullopt, std::nullopt, false},
      {"another CA as the extra CA", std::nullopt, other.ca_file, false},
      {"the server's CA as the extra CA", std::nullopt, tls.ca_file, true},
      {"the server's CA as the system's bundle", tls.ca_file, std::nullopt, true},
      {"another CA as the system's bundle", other.ca_file, std::nullopt, false},
      {"another system bundle and the server's CA as the extra CA", other.ca_file, tls.ca_file, true},
      {"a system bundle that does not exist", dir.path() / "missing.pem", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client::create(ClientOptions{.extra_ca_file = c.extra_ca, .system_ca_file = c.system_ca});
    ASSERT_TRUE(client) << client.error();
    // Twice on one client: the store read once serves every connection.
    for (int i = 0; i < 2; ++i) {
      auto r = (*client)->send(request_for(https.url("/hello")));
      if (c.accepted) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "hello world");
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Tls);
      }
    }
  }
}

const std::string kProxyReply = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";

TEST(HttpClientProxy, LoopbackHostsGoDirectWhateverTheEnvironmentSays) {
  TempDir dir;
  auto tls = testing::make_test_tls(dir.path(), {"IP:127.0.0.1", "DNS:localhost"});
  RawServer proxy(kProxyReply);
  std::string proxy_url = proxy.url("");
  ProxyEnvironment env({{"http_proxy", proxy_url},
                        {"HTTP_PROXY", proxy_url},
                        {"https_proxy", proxy_url},
                        {"HTTPS_PROXY", proxy_url},
                        {"ALL_PROXY", proxy_url}});
  Served http(with_routes(std::make_unique<httplib::Server>()));
  Served https(with_routes(tls_server(tls)), "https");
  auto client = make_client(tls.ca_file);
  const std::string urls[] = {http.url("/hello"), https.url("/hello"),
                              "http://localhost:" + std::to_string(http.port()) + "/hello",
                              "https://localhost:" + std::to_string(https.port()) + "/hello"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto r = client->send(request_for(url));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello world");
  }
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClientProxy, OtherHostsTakeTheProxyTheEnvironmentNames) {
  struct Case {
    std::string variable;
    std::string url;
    std::string request_line;
  };
  const Case cases[] = {
      {"http_proxy", "http://example.invalid/path?q=1", "GET http://example.invalid/path?q=1 HTTP/1.1"},
      {"HTTP_PROXY", "http://example.invalid/up", "GET http://example.invalid/up HTTP/1.1"},
      {"all_proxy", "http://example.invalid/all", "GET http://example.invalid/all HTTP/1.1"},
      {"ALL_PROXY", "http://example.invalid/ALL", "GET http://example.invalid/ALL HTTP/1.1"},
      {"https_proxy", "https://example.invalid/s", "CONNECT example.invalid:443 HTTP/1.1"},
      {"HTTPS_PROXY", "https://example.invalid:8443/S", "CONNECT example.invalid:8443 HTTP/1.1"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    RawServer proxy(kProxyReply);
    ProxyEnvironment env({{c.variable, proxy.url("")}});
    auto r = client->send(request_for(c.url));
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), c.request_line);
    if (c.url.starts_with("http:")) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "via proxy");
    } else {
      EXPECT_FALSE(r);  // the "proxy" opens no tunnel
    }
  }
}

TEST(HttpClientProxy, HttpsThroughAProxyTunnelReportsTheServersHeadNotTheProxys) {
  TempDir dir;
  auto tls = testing::make_test_tls(dir.path(), {"DNS:example.invalid"});
  Served https(with_routes(tls_server(tls)), "https");
  RawServer proxy("HTTP/1.1 200 Connection established\r\nX-Proxy: yes\r\n\r\n", false, https.port());
  ProxyEnvironment env({{"https_proxy", proxy.url("")}});
  std::vector<ResponseHead> heads;
  auto request = request_for("https://example.invalid/hello");
  request.on_head = [&](const ResponseHead& head) {
    heads.push_back(head);
    return true;
  };
  auto r = make_client(tls.ca_file)->send(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello world");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(header_of(heads[0], "X-Reply"), "yes");
  EXPECT_EQ(header_of(heads[0], "X-Proxy"), "<absent>");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT example.invalid:443 HTTP/1.1\r\n")) << proxy.requests()[0];
}

}  // namespace
}  // namespace vesk::http
