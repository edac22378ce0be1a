// A fake account service over HTTPS on 127.0.0.1, signed by a throwaway test
// CA: answers each action ("act") with the reply scripted for it, records
// every request's raw query string, and serves files for core downloads.
// Started by the constructor, stopped by the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_tls.hpp"

namespace httplib {
class Server;
}

namespace vesk::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  // Sent as Content-Length instead of the body's size; the connection is
  // closed after the body when the two differ.
  std::optional<std::uint64_t> declared_length;
  bool chunked = false;  // no Content-Length, the body in chunks of chunk_size
  std::size_t chunk_size = 16 * 1024;
  // A pause before each chunk (the head goes out at once): a slow body.
  std::chrono::milliseconds chunk_delay{0};
  std::optional<std::string> location;  // sent as Location, for redirects

  static ScriptedReply json(std::string body, int status = 200) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
};

struct RecordedRequest {
  std::string path;
  std::string raw_query;  // exactly as it arrived, still encoded
};

class FakeAccountService {
 public:
  struct Options {
    // The name the certificate is also made for and the URLs carry instead of
    // 127.0.0.1 (a test maps it to 127.0.0.1 in a hosts file of its own).
    std::string host;
    int port = 0;                   // 0: any free port
    std::string api_path = "/api";  // the path that answers actions
    // Called with each request as it arrives (under the service's lock).
    std::function<void(const RecordedRequest&)> on_request;
  };

  // Makes its own CA and certificate in `dir`; clients trust tls().ca_file.
  explicit FakeAccountService(const std::filesystem::path& dir) : FakeAccountService(dir, Options{}) {}
  FakeAccountService(const std::filesystem::path& dir, Options options);
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  const TestTls& tls() const { return tls_; }
  int port() const { return port_; }
  // The base URL the protocol is pointed at: https://127.0.0.1:PORT/api, or
  // with options, https://HOST[:PORT]API_PATH (no port for 443).
  std::string base_url() const;
  // Any other path on the same server.
  std::string url(const std::string& path) const;

  // The reply to every later request whose "act" is `action`. An action
  // without a script is answered 404.
  void script(const std::string& action, ScriptedReply reply);
  // The reply to `action` requests that carry exactly `key`; it comes before
  // the action's general script.
  void script_for_key(const std::string& action, const std::string& key, ScriptedReply reply);
  // Every scripted reply and download at once.
  struct Script {
    std::map<std::string, ScriptedReply> actions;
    std::map<std::pair<std::string, std::string>, ScriptedReply> keyed_actions;  // (action, key)
    std::map<std::string, ScriptedReply> files;
  };
  // Puts `script` in place of everything scripted so far, in one step: no
  // request sees a mix of the two, or neither.
  void replace_script(Script script);
  // A download at `path` (not under /api): answered with `reply`.
  void serve(const std::string& path, ScriptedReply reply);

  std::vector<RecordedRequest> requests() const;

 private:
  // Waits for `delay`; false when the server is stopping.
  bool pause(std::chrono::milliseconds delay);

  Options options_;
  TestTls tls_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, ScriptedReply> actions_;
  std::map<std::pair<std::string, std::string>, ScriptedReply> keyed_actions_;  // (action, key)
  std::map<std::string, ScriptedReply> files_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vesk::testing
