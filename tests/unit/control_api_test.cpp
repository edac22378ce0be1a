/*
 * Checks the control client byte by byte against a small socket server that keeps every request as
 * it arrived and sends one prepared answer. Most tests start that server on the control port, make
 * a client call, then inspect the recorded request and the result. Others leave the port empty,
 * replace the clock to count pauses, or call the port, secret and hash helpers directly. The
 * server must be bound before the client calls, and it must be destroyed before the next one can
 * take the same port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "constants.hpp"
#include "control_api/control_api.hpp"
#include "control_api/endpoint.hpp"
#include "control_api/ready.hpp"
#include "http/client.hpp"
#include "json/record.hpp"
#include "mihomo_config/document.hpp"
#include "ports.hpp"

namespace vesk::control_api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Filled by position in the tests, so the order of the fields matters: `{204, "", 0ms, 4}` sets
// `failing` to 4 and leaves `failing_status` at 503.
struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the head goes out
  // The first `failing` requests get `failing_status` and no body instead.
  int failing = 0;
  int failing_status = 503;
};

// A delay no client time-out outlasts: the answer never comes while the
// server lives, so a time-out test waits only for the client's own limit.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);

// A bare HTTP/1.1 server on the control API's port that records each request
// exactly as it arrived (header order included) and answers with `reply`.
class RawServer {
 public:
  // On `port` when one is given (0: one the system assigns).
  explicit RawServer(Reply reply, std::optional<std::uint16_t> port = std::nullopt) : reply_(std::move(reply)) {
    // A constructor cannot use ASSERT, so a failure in any of these calls ends up in `bound_`,
    // which tests check before they send anything.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Tests start one server after another on the same port. Without SO_REUSEADDR, connections of
    // the last one still in TIME_WAIT could make bind fail.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only an absent port falls back to the control port; a given 0 is kept and lets the system
    // choose.
    address.sin_port = htons(port.value_or(constants::CONTROL_API_PORT.get()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Once listen succeeds, the kernel queues connections, so a client may call before the thread
    // reaches its first poll. getsockname fills in the real port when 0 was asked for.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    // Started in the body, when all members are constructed: serve() uses the mutex and the
    // request list, which are declared after the thread.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the socket is closed, so it never polls a descriptor that is
  // closed or already reused for something else.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The thread holds `this` and the destructor closes `fd_`, so there can be only one owner.
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  // Returns a copy made under the lock, since the thread may append while a test is reading.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles one connection at a time and one request per connection, so the order of `requests_`
  // is the order in which connections were accepted.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short time-out brings the loop back to check `stop_` even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string raw = read_request(client);
      std::size_t seen = 0;
      {
        // Recorded before the delay and the answer. A test that has its answer, or has timed out
        // waiting for one, therefore finds the request in the list.
        std::lock_guard lock(mutex_);
        requests_.push_back(raw);
        seen = requests_.size();
      }
      // `seen` already counts this request: with `failing` at 4, requests 1 to 4 fail and the
      // fifth gets the normal reply.
      const bool failing = seen <= static_cast<std::size_t>(reply_.failing);
      // The wait runs in slices of 5 ms that also watch `stop_`, so a reply delayed by `kNever`
      // does not hold up the destructor.
      auto until = std::chrono::steady_clock::now() + reply_.delay;
      while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      const std::string body = failing ? std::string() : reply_.body;
      // The length is taken from the body actually sent, so a failing reply announces 0. A client
      // that timed out may have hung up by now; MSG_NOSIGNAL turns that into an ignored error
      // instead of a SIGPIPE that would end the test program.
      std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                    failing ? reply_.failing_status : reply_.status, body.size(), body);
      (void)!::send(client, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  // Collects bytes until the head and the announced body are complete. A client that closes, or
  // stays silent for two seconds, ends the reading early, and whatever came so far is returned.
  static std::string read_request(int client) {
    std::string raw;
    char buffer[4096];
    // npos stands for "not known yet" and keeps the loop going until the blank line has arrived.
    std::size_t wanted = std::string::npos;
    while (raw.size() < wanted) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
      if (auto end = raw.find("\r\n\r\n"); end != std::string::npos && wanted == std::string::npos) {
        std::size_t length = 0;
        // `at < end` keeps the same words inside a body from being taken for the header. 16 is the
        // length of "Content-Length: ", and stoul stops at the line's end.
        if (auto at = raw.find("Content-Length: "); at != std::string::npos && at < end) {
          length = std::stoul(raw.substr(at + 16));
        }
        // The 4 covers the blank line's "\r\n\r\n". With a body of `{"name":"A"}` the total is
        // `end` + 4 + 12.
        wanted = end + 4 + length;
      }
    }
    return raw;
  }

  Reply reply_;
  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  // atomic: set by the destroying thread while the server thread reads it
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards `requests_`; mutable so that the const `requests()` can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The request's lines up to the blank line.
std::vector<std::string> head_lines(const std::string& raw) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // An empty line shows up as `end == at` and stops the loop, so a body is never split into lines.
  // Text without any "\r\n" gives no lines.
  for (std::size_t end; (end = raw.find("\r\n", at)) != std::string::npos && end != at; at = end + 2) {
    lines.push_back(raw.substr(at, end - at));
  }
  return lines;
}

// Provides only the client. Each test starts the server it needs, and a test that starts none has
// nobody listening on the control port.
class ControlApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prefer_unused_control_port(); }

  void SetUp() override {
    auto made = http::Client::create();
    ASSERT_TRUE(made) << made.error();
    client_ = std::move(made).value();
  }

  std::string url(const std::string& path) const { return base_url() + path; }

  std::shared_ptr<http::Client> client_;
};

TEST_F(ControlApiTest, HeadersGoOutInTheirOrderWithALengthOnlyWhereNeeded) {
  RawServer server({204, "", 0ms});
  ASSERT_TRUE(server.bound());
  ASSERT_TRUE(fetch_control_endpoint_with_secret(*client_, "PUT", "/proxies/PROXY", json{{"name", "A"}}, 1000, "s3"));
  ASSERT_TRUE(fetch_control_endpoint_with_secret(*client_, "GET", "/version", std::nullopt, 1000, "s3"));
  ASSERT_TRUE(fetch_control_endpoint_with_secret(*client_, "DELETE", "/connections", std::nullopt, 1000, "s3"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);

  // Keeps just these three headers, in the order they arrived, so the comparison checks their
  // order without depending on others the HTTP library adds, such as Host.
  auto ours = [](const std::string& raw) {
    std::vector<std::string> picked;
    for (const auto& line : head_lines(raw)) {
      for (std::string_view name : {"Content-Type:", "Authorization:", "Content-Length:"}) {
        if (line.starts_with(name)) picked.push_back(line);
      }
    }
    return picked;
  };
  EXPECT_EQ(head_lines(requests[0]).front(), "PUT /proxies/PROXY HTTP/1.1");
  // 12 is the byte length of `{"name":"A"}`, the body checked below.
  EXPECT_EQ(ours(requests[0]), (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer s3",
                                                         "Content-Length: 12"}));
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"name\":\"A\"}"));
  // A GET without a body announces no length, while the DELETE below says 0 outright.
  EXPECT_EQ(ours(requests[1]), (std::vector<std::string>{"Authorization: Bearer s3"}));
  EXPECT_EQ(head_lines(requests[2]).front(), "DELETE /connections HTTP/1.1");
  EXPECT_EQ(ours(requests[2]), (std::vector<std::string>{"Authorization: Bearer s3", "Content-Length: 0"}));
}

TEST_F(ControlApiTest, PathSegmentsArePercentEncoded) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // Encoding works on UTF-8 bytes, not characters: "П" is the two bytes D0 9F and becomes %D0%9F.
  // Letters, digits and "-._~" stay as they are; a slash must not, or it would split the segment.
  for (const auto& c : std::vector<Case>{{"My Group", "My%20Group"},
                                         {"a/b:c", "a%2Fb%3Ac"},
                                         {"keep-._~AZaz09", "keep-._~AZaz09"},
                                         {"Пр", "%D0%9F%D1%80"},
                                         {"100%?#&=+", "100%25%3F%23%26%3D%2B"}}) {
    EXPECT_EQ(url_encode_path_segment(c.text), c.encoded) << c.text;
  }

  RawServer server({200, R"({"A": 12})", 0ms});
  ASSERT_TRUE(server.bound());
  auto delays = test_group_delay(*client_, "Мой group", "https://probe.example/generate_204");
  ASSERT_TRUE(delays) << delays.error();
  EXPECT_EQ(*delays, (json{{"A", 12}}));
  ASSERT_EQ(server.requests().size(), 1U);
  // The probe address is a query value, so its colon and slashes are encoded too. The group name
  // takes the same encoding in the path.
  EXPECT_EQ(head_lines(server.requests()[0]).front(),
            "GET /group/%D0%9C%D0%BE%D0%B9%20group/delay?url=https%3A%2F%2Fprobe.example%2Fgenerate_204&timeout=5000 "
            "HTTP/1.1");
}

TEST_F(ControlApiTest, TheVersionProbeIsTrueOnlyForASuccessInTime) {
  struct Case {
    Reply reply;
    bool reachable;
  };
  // Any 2xx in this table counts, with or without a body. A 401 does not, so a core that runs with
  // another secret is reported as not reachable. In the last row only the client's own time limit
  // ends the call.
  for (const auto& c : std::vector<Case>{{{204, "", 0ms}, true},
                                         {{200, "{}", 0ms}, true},
                                         {{401, "Unauthorized", 0ms}, false},
                                         {{500, "", 0ms}, false},
                                         {{200, "", kNever}, false}}) {
    // Lives for one row: its destructor frees the port for the next server, and after the loop for
    // the check with nobody listening.
    RawServer server(c.reply);
    ASSERT_TRUE(server.bound());
    EXPECT_EQ(control_api_version_reachable(*client_), c.reachable) << c.reply.status << " " << c.reply.delay.count();
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_NE(server.requests()[0].find("Authorization: Bearer " + constants::CONTROL_API_SECRET.get()),
              std::string::npos);
  }
  // Nobody listening.
  EXPECT_FALSE(control_api_version_reachable(*client_));
}

// A clock whose sleeps end at once; it records how long each one was.
class PauseClock final : public tasks::Clock {
 public:
  // Time moves only when wait_until moves it, so the recorded pauses are exact however long the
  // requests really take.
  time_point now() const override { return now_; }
  // Never touches the condition variable. It jumps `now_` to the deadline and asks `ready` again,
  // as a real wait would on timing out. A deadline that is not ahead of `now_` records no pause.
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, time_point deadline,
                  const std::function<bool()>& ready) override {
    if (ready()) return true;
    if (deadline > now_) {
      pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_).count());
      now_ = deadline;
    }
    return ready();
  }
  std::vector<long> pauses;  // in milliseconds

 private:
  time_point now_{};
};

// The test compares this with the count of all requests, which shows that the wait sends nothing
// but version probes.
std::size_t version_probes(const RawServer& server) {
  std::size_t n = 0;
  for (const auto& raw : server.requests()) n += raw.starts_with("GET /version HTTP/1.1\r\n") ? 1 : 0;
  return n;
}

TEST_F(ControlApiTest, TheReadinessWaitProbesTwentyTimesWithPausesBetween) {
  struct Case {
    std::string name;
    int failing;               // probes answered 503 before the core answers 204
    std::size_t probes;        // version requests the core receives
    std::vector<long> pauses;  // milliseconds slept, in order
    bool ready;
  };
  // Twenty probes have nineteen gaps: there is no pause before the first probe and none after the
  // last, even when that one fails too.
  const std::vector<long> nineteen(19, 300);
  const std::vector<Case> cases{
      {"AnswersAtOnce", 0, 1, {}, true},
      {"AnswersAtTheFifthProbe", 4, 5, {300, 300, 300, 300}, true},
      {"AnswersAtTheLastProbe", 19, 20, nineteen, true},
      {"NeverAnswers", 1000, 20, nineteen, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the count of failing requests varies; they are answered with the default 503. With 19
    // the twentieth probe succeeds just in time, while 1000 is more than the wait ever sends.
    RawServer server({204, "", 0ms, c.failing});
    ASSERT_TRUE(server.bound());
    PauseClock clock;
    auto ready = wait_for_control_api_ready(*client_, clock);
    EXPECT_EQ(version_probes(server), c.probes);
    EXPECT_EQ(server.requests().size(), c.probes);
    EXPECT_EQ(clock.pauses, c.pauses);
    if (c.ready) {
      EXPECT_TRUE(ready) << ready.error();
    } else {
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error(),
                app_error("MIHOMO_CONTROL_UNREACHABLE", "Cannot reach mihomo control API after process start",
                          json{{"attempts", 20}}));
    }
  }
}

// Answers the core gives instead of what was asked become each call's own
// error: a failing status carries the status (and the body, with its bad
// bytes replaced, and what was asked for), a body that is no JSON the
// parser's reason.
TEST_F(ControlApiTest, ErrorAnswersBecomeEachCallsOwnError) {
  using Call = std::function<std::optional<AppError>()>;
  // The three calls return different result types. Reducing each to an optional error lets them
  // share one table; none means the call succeeded, which fails the row.
  auto error_of = [](const auto& result) -> std::optional<AppError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The lambdas only describe the calls. They run inside the loop, after that row's server is up.
  const Call select = [&] { return error_of(select_proxy(*client_, "PRO XY", "Node A")); };
  const Call delay = [&] { return error_of(test_group_delay(*client_, "PROXY", "https://probe.example/")); };
  const Call traffic = [&] { return error_of(get_traffic(*client_)); };
  struct Case {
    const char* label;
    Reply reply;
    Call call;
    std::string code, message;
    std::optional<json> details;  // none: only a "reason" text
  };
  // The byte ff is not valid UTF-8, and JSON text cannot carry it, so the expected body has U+FFFD
  // (ef bf bd) in its place. The traffic row expects the status alone, without the body.
  const Case cases[] = {
      {"selection refused",
       {404, "no such group \xff", 0ms},
       select,
       "MIHOMO_SELECTOR_RESPONSE_ERROR",
       "mihomo proxy group selection failed",
       json{{"body", "no such group \xef\xbf\xbd"}, {"group", "PRO XY"}, {"outbound", "Node A"}, {"status", 404}}},
      {"latency test busy",
       {503, "busy", 0ms},
       delay,
       "MIHOMO_DELAY_RESPONSE_ERROR",
       "mihomo group latency test failed",
       json{{"body", "busy"}, {"group", "PROXY"}, {"status", 503}}},
      {"latency answer no JSON",
       {200, "{not json", 0ms},
       delay,
       "MIHOMO_CONTROL_BAD_RESPONSE",
       "Failed to parse mihomo group latency response",
       std::nullopt},
      {"traffic refused",
       {502, "bad gateway", 0ms},
       traffic,
       "MIHOMO_TRAFFIC_RESPONSE_ERROR",
       "mihomo traffic snapshot request failed",
       json{{"status", 502}}},
      {"traffic answer no JSON",
       {200, "<html>", 0ms},
       traffic,
       "MIHOMO_CONTROL_BAD_RESPONSE",
       "Failed to parse mihomo /connections response",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer server(c.reply);
    ASSERT_TRUE(server.bound());
    auto error = c.call();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    ASSERT_TRUE(error->details);
    // Where the parser supplies the reason, its wording is the library's, so only its type is
    // checked.
    if (c.details) {
      EXPECT_EQ(*error->details, *c.details);
    } else {
      EXPECT_TRUE((*error->details)["reason"].is_string()) << error->details->dump();
    }
    EXPECT_EQ(server.requests().size(), 1U);
  }
}

// The answer is a 404 because only the outgoing request matters here, and it is recorded whatever
// the outcome.
TEST_F(ControlApiTest, ASelectionGoesOutAsAPutOfTheEncodedGroupWithTheMemberName) {
  RawServer server({404, "", 0ms});
  ASSERT_TRUE(server.bound());
  ASSERT_FALSE(select_proxy(*client_, "PRO XY", "Node A"));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(head_lines(server.requests()[0]).front(), "PUT /proxies/PRO%20XY HTTP/1.1");
  EXPECT_TRUE(server.requests()[0].ends_with(R"({"name":"Node A"})"));
}

TEST_F(ControlApiTest, TrafficTotalsCountOnlyWholeNumbersInRange) {
  struct Case {
    std::string body;
    Traffic expected;
  };
  // A value that is no unsigned whole number counts as 0 and does not fail the read. That covers
  // 1e3, which is written as a floating-point number, and 18446744073709551616, one more than 64
  // bits hold. A repeated key takes its last value, so 7 then 8 gives 8, and a top-level array
  // gives two zeros.
  for (const auto& c : std::vector<Case>{
           {R"({"uploadTotal": 10, "downloadTotal": 20, "connections": [{"id": "x"}]})", {10, 20}},
           {R"({"uploadTotal": -1, "downloadTotal": 1.5})", {0, 0}},
           {R"({"uploadTotal": 1e3, "downloadTotal": "20"})", {0, 0}},
           {R"({"uploadTotal": 18446744073709551615, "downloadTotal": 18446744073709551616})", {UINT64_MAX, 0}},
           {R"({"uploadTotal": null, "downloadTotal": 7, "downloadTotal": 8})", {0, 8}},
           {R"({})", {0, 0}},
           {R"([10, 20])", {0, 0}},
           // The connections are stepped over, however deep they nest.
           {R"({"uploadTotal": 5, "connections": )" + std::string(300, '[') + std::string(300, ']') +
                R"(, "downloadTotal": 6})",
            {5, 6}},
       }) {
    auto traffic = read_traffic(c.body);
    ASSERT_TRUE(traffic) << c.body;
    EXPECT_EQ(*traffic, c.expected) << c.body;
  }

  // The table calls the parser directly; this part shows that the HTTP call hands its body to the
  // same kind of reading.
  RawServer server({200, R"({"uploadTotal": 3, "downloadTotal": 4})", 0ms});
  ASSERT_TRUE(server.bound());
  auto traffic = get_traffic(*client_);
  ASSERT_TRUE(traffic) << traffic.error();
  EXPECT_EQ(*traffic, (Traffic{3, 4}));
}

TEST_F(ControlApiTest, ATimeOutNamesItsLimitAndTheUrlButNeverTheSecret) {
  RawServer server({204, "", kNever});
  ASSERT_TRUE(server.bound());
  auto selected = select_proxy(*client_, "PROXY", "A");
  ASSERT_FALSE(selected);
  // Compares the whole error, so an extra detail would fail as well. The 2500 ms is the
  // selection's own limit, far below the server's delay.
  EXPECT_EQ(selected.error(), app_error("MIHOMO_CONTROL_TIMEOUT", "Timed out while talking to the mihomo control API",
                                        json{{"method", "PUT"}, {"timeoutMs", 2500}, {"url", url("/proxies/PROXY")}}));
  EXPECT_EQ(debug_string(selected.error()).find(constants::CONTROL_API_SECRET.get()), std::string::npos);
}

TEST_F(ControlApiTest, NobodyListeningIsUnreachable) {
  auto traffic = get_traffic(*client_);
  ASSERT_FALSE(traffic);
  EXPECT_EQ(traffic.error().code, "MIHOMO_CONTROL_UNREACHABLE");
  EXPECT_EQ(traffic.error().message, "Cannot reach the mihomo control API");
  const auto& details = *traffic.error().details;
  EXPECT_EQ(details["method"], "GET");
  EXPECT_EQ(details["url"], url("/connections"));
  // The reason comes from the layer below and its wording may vary, so it only has to be there.
  EXPECT_FALSE(details["reason"].get<std::string>().empty());
  EXPECT_EQ(debug_string(traffic.error()).find(constants::CONTROL_API_SECRET.get()), std::string::npos);
}

// The port and secret written into the core's configuration.
struct Endpoint {
  std::uint16_t port = 0;
  std::string secret;
  // Compares port and secret together, so one EXPECT_EQ shows that neither has changed.
  bool operator==(const Endpoint&) const = default;
};
// gtest finds this by argument lookup and prints both fields when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Endpoint& e) { return out << e.port << " " << e.secret; }

// Builds a configuration in memory from one minimal node and reads the endpoint back out of it, so
// the result is what a core would be told and not what the constants claim.
Endpoint endpoint_in_configuration() {
  auto node = vesk::json::read<nodeapi::NodeDto>(
      R"({"node_id":1,"node_name":"A","node_type":"trojan","connect_add":"h.example","node_port":443})");
  EXPECT_TRUE(node) << node.error();
  mihomo_config::AccountConfigInput input;
  input.account_uuid = "u-1";
  auto document = mihomo_config::build_account_config({*node}, input);
  EXPECT_TRUE(document) << document.error();
  const std::string controller = (*document)["external-controller"];
  EXPECT_EQ(controller.rfind("127.0.0.1:", 0), 0U) << controller;
  return {static_cast<std::uint16_t>(std::stoul(controller.substr(10))), (*document)["secret"].get<std::string>()};
}

// The bearer secret of the one request `server` heard.
std::string bearer_heard(const RawServer& server) {
  // A count other than one is recorded as a failure, but the function goes on and returns "" if no
  // header is found. 22 is the length of "Authorization: Bearer ".
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), 1U);
  for (const auto& line : head_lines(requests.empty() ? std::string() : requests[0])) {
    if (line.starts_with("Authorization: Bearer ")) return line.substr(22);
  }
  return "";
}

// The configuration the core is given and the control client's requests
// agree on one port and one secret, chosen once and the same for every later
// configuration and request; an adopted endpoint takes the place of both,
// for as long as its scope lasts.
TEST_F(ControlApiTest, ThePortAndSecretAreFixedOnce) {
  const Endpoint chosen = endpoint_in_configuration();
  EXPECT_NE(chosen.port, 0);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(chosen.secret.size(), 43U);
  EXPECT_EQ(chosen.secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The second round shows that neither an earlier request nor an earlier configuration makes the
  // port or secret be chosen anew.
  for (int round = 0; round < 2; ++round) {
    RawServer core({204, "", 0ms}, chosen.port);
    ASSERT_TRUE(core.bound());
    EXPECT_TRUE(control_api_version_reachable(*client_)) << round;
    EXPECT_EQ(bearer_heard(core), chosen.secret) << round;
    EXPECT_EQ(endpoint_in_configuration(), chosen) << round;
  }

  // Stands for a core from an earlier run, on a port the system assigns, and outlives the scope
  // below.
  RawServer earlier_core({204, "", 0ms}, 0);
  ASSERT_TRUE(earlier_core.bound());
  {
    // Opened before the adoption, so that closing the block undoes it; the last check compares
    // with the endpoint chosen at the start.
    constants::ControlEndpointScope scope;
    constants::adopt_control_endpoint(earlier_core.port(), "earlier-secret");
    EXPECT_EQ(endpoint_in_configuration(), (Endpoint{earlier_core.port(), "earlier-secret"}));
    EXPECT_TRUE(control_api_version_reachable(*client_));
    EXPECT_EQ(bearer_heard(earlier_core), "earlier-secret");
  }
  EXPECT_EQ(endpoint_in_configuration(), chosen) << "the adoption outlived its scope";
}

// Binding to port 0 first yields a port that is certainly held by this test. The same number is
// then asked for twice: while the socket listens another must come back, and after the close that
// very one.
TEST(ControlApiPort, APreferredPortIsTakenWhenFreeAndAvoidedWhenHeld) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto port = ntohs(address.sin_port);
  ASSERT_EQ(::listen(fd, 1), 0);

  auto avoided = choose_control_api_port(port);
  EXPECT_NE(avoided, port);
  EXPECT_NE(avoided, 0);
  ::close(fd);
  EXPECT_EQ(choose_control_api_port(port), port);
  // A preference of 0 must still give a real port number.
  EXPECT_NE(choose_control_api_port(0), 0);
}

TEST(ControlApiSecret, SystemEntropyGivesUnpaddedUrlSafeBase64) {
  std::set<std::string> seen;
  // A repeat among 64 random 256-bit values is practically impossible, so a smaller set would mean
  // the bytes are not fresh on each call.
  for (int i = 0; i < 64; ++i) {
    auto secret = generate_control_api_secret();
    EXPECT_EQ(secret.size(), 43U);
    EXPECT_EQ(secret.find_first_of("+/="), std::string::npos);
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 64U);

  // The caller may supply the source of bytes; returning true reports that the buffer was filled.
  // Here it counts up from 0xfb, which makes both characters that differ from plain base64 appear.
  // The bits of fb fc fd split into 62, 63, 51 and 61, written as "-", "_", "z" and "9".
  auto fixed = generate_control_api_secret([](std::span<std::byte> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(0xfb + i);
    return true;
  });
  // 0xfb 0xfc 0xfd ... as RFC 4648 section 5 writes it.
  EXPECT_TRUE(fixed.starts_with("-_z9")) << fixed;
  // The length 2 leaves out the literal's closing null. Sixteen set bits make 63, 63 and, filled
  // up with two zero bits, 60: "__8" with no "=" after it.
  EXPECT_EQ(base64url(std::as_bytes(std::span("\xff\xff", 2))), "__8");
}

TEST(ControlApiSecret, WithoutEntropyTheFallbackIsSixteenHexDigits) {
  // A source that returns false selects the fallback, which is shorter: 16 hex digits hold 64
  // bits.
  auto secret = generate_control_api_secret([](std::span<std::byte>) { return false; });
  EXPECT_EQ(secret.size(), 16U);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The fallback depends on its two arguments alone, and changing either one changes the result.
  EXPECT_EQ(fallback_control_api_secret(1, 2), fallback_control_api_secret(1, 2));
  EXPECT_NE(fallback_control_api_secret(1, 2), fallback_control_api_secret(1, 3));
  EXPECT_NE(fallback_control_api_secret(1, 2), fallback_control_api_secret(2, 2));

  // SipHash-2-4's published vector (key 00..0f, message 00..0e) checks the
  // rounds that SipHash-1-3 shares.
  std::string message;
  // Fifteen bytes make one full 8-byte block and a tail of seven, so both paths through the hash
  // are used. The empty message below leaves only the final block.
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  // The first two arguments are the round counts. The key bytes 00 to 0f are read as two
  // little-endian words, hence 0x0706050403020100 for the first eight.
  EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""), 0x726fdb47dd0e0e31ULL);
}

}  // namespace
}  // namespace vesk::control_api
