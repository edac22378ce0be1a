/*
 * Checks where page content comes from in development: page_source picks the server address and
 * policy by build kind, and page_server gives back a function that fetches one path from a live
 * HTTP server. Each page test starts its own FakeDevServer on loopback and calls that function
 * directly. A miss shows up twice, as an empty answer and as a warning in the captured log.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app_config.hpp"
#include "captured_log.hpp"
#include "devserver/dev_server.hpp"
#include "http/client.hpp"
#include "ports.hpp"

namespace vesk::devserver {
namespace {

using namespace std::chrono_literals;

// Has to match the configured development policy word for word. The expected page policy further
// down repeats it with a hash added, so a change here belongs there too.
constexpr const char* kDevelopmentPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost ws: http:; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'";

TEST(PageSource, OnlyADevelopmentBuildTakesTheDevelopmentServerAndItsPolicy) {
  const auto& config = app_config::built_in();
  const auto development = app_config::page_source(config, true);
  EXPECT_EQ(development.dev_server_url, "http://localhost:1420/");
  EXPECT_EQ(development.content_security_policy, kDevelopmentPolicy);
  const auto production = app_config::page_source(config, false);
  EXPECT_EQ(production.dev_server_url, std::nullopt);
  EXPECT_EQ(production.content_security_policy, config.production_csp);
  // If both policies were equal, the checks above could not tell which one was chosen.
  EXPECT_NE(production.content_security_policy, development.content_security_policy);
}

// A stand-in for the page's development server on 127.0.0.1.
class FakeDevServer {
 public:
  // Binding comes before the thread starts so that port_ is set when url() is called. The wait for
  // is_running() lets a test send its first request at once.
  FakeDevServer() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><html><head><script type=\"module\">import { go } from \"/@react-refresh\"; go();</script>"
          "<script type=\"module\" src=\"/@vite/client\"></script></head><body></body></html>",
          "text/html; charset=utf-8");
    });
    // Modules are told apart by their query, as the development server does.
    server_.Get("/src/flag.svg", [](const httplib::Request& req, httplib::Response& res) {
      // The bare "?import" has no value, but its presence alone selects the JavaScript form.
      if (req.has_param("import")) {
        res.set_content("export default \"/src/flag.svg\";", "text/javascript");
      } else {
        res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeDevServer() {
    // Stopping makes listen_after_bind() return, which lets join() finish; destroying a thread
    // that is still joinable would end the program.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(DevServerPages, AnswersWhatTheServerAnswersUnderTheDevelopmentPolicy) {
  FakeDevServer dev;
  auto serve = page_server(*http::Client::create(), dev.url(), kDevelopmentPolicy);

  auto page = serve("/");
  EXPECT_EQ(page.path, "/");
  // The server sent "text/html; charset=utf-8"; the parameter after the semicolon is dropped.
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_NE(page.bytes.find("/@vite/client"), std::string::npos);
  // The inline preamble is allowed by its hash; the policy is otherwise the development one.
  EXPECT_EQ(
      page.content_security_policy,
      "default-src 'self'; connect-src ipc: http://ipc.localhost ws: http:; img-src 'self' data: blob:; "
      "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-TfDvO/v+jCwnWmnS3MzEkbI/JC4WSnRWIiqu8Vzz10A='");

  // The query reaches the server, as the JavaScript answer shows, but is cut from the reported
  // path. The script gets no policy, unlike the HTML page.
  auto module = serve("/src/flag.svg?import");
  EXPECT_EQ(module.path, "/src/flag.svg");
  EXPECT_EQ(module.mime_type, "text/javascript");
  EXPECT_EQ(module.bytes, "export default \"/src/flag.svg\";");
  EXPECT_EQ(module.content_security_policy, std::nullopt);
  EXPECT_EQ(serve("/src/flag.svg").mime_type, "image/svg+xml");
}

TEST(DevServerPages, AMissingFileOrAServerThatIsNotThereIsAMissAndSaysSo) {
  FakeDevServer dev;
  testing::CapturedLog log("vesk::devserver");
  auto serve = page_server(*http::Client::create(), dev.url(), kDevelopmentPolicy);
  auto missing = serve("/nothing.js");
  EXPECT_TRUE(missing.bytes.empty() && missing.mime_type.empty());

  const std::string nobody = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
  auto absent = page_server(*http::Client::create(), nobody, kDevelopmentPolicy)("/");
  EXPECT_TRUE(absent.bytes.empty() && absent.mime_type.empty());

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // url() ends in a slash that the log line lacks, so the last character is cut off.
  EXPECT_EQ(lines[0],
            "warning [devserver] " + dev.url().substr(0, dev.url().size() - 1) + " answered 404 for /nothing.js");
  // Only the start is compared, because the rest is the client's own error text.
  EXPECT_EQ(lines[1].rfind("warning [devserver] " + nobody.substr(0, nobody.size() - 1) + " did not answer /: ", 0), 0u)
      << lines[1];
}

}  // namespace
}  // namespace vesk::devserver
