// The fake account service as a program of its own, for local end-to-end
// runs: vesk_fake_account_service [--host NAME] [--port N] [--api-path PATH]
//        [--log-requests] DIR SCRIPT.json
// --host makes the certificate for NAME too and names the service by it,
// --port listens on N of 127.0.0.1 instead of any free port, --api-path
// answers actions there instead of at /api, and --log-requests prints
// "request: PATH?QUERY" for each request as it arrives.
// SCRIPT.json: {"actions": {"info": {"status": 200, "body": {...}}, ...},
//               "keys": {"SOME-KEY": {"info": {"status": 401}}},
//               "downloads": {"/core/mihomo": {"file": "/path/to/core", "chunkSize": 65536, "chunkDelayMs": 20}}}
// A "body" that is a JSON string is sent as that text; any other value as its
// JSON. "@SERVICE@" in a body stands for the service's own origin
// (https://127.0.0.1:PORT, or https://NAME[:PORT] with --host), so an answer
// can name a download it serves.
// "keys" answers requests that carry that key before "actions" does.
// "chunkSize" and "chunkDelayMs" send the body slowly, in pieces.
// It prints the base URL and the CA file to trust, then "script loaded" each
// time it has read SCRIPT.json: at start, and again on every SIGHUP, when the
// file's new content replaces the old script as a whole (a file that does not
// read leaves the old one and prints "script refused"). It serves until it
// receives SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_account_service.hpp"

namespace {

constexpr std::string_view kOrigin = "@SERVICE@";

std::string with_origin(std::string text, const std::string& origin) {
  for (auto at = text.find(kOrigin); at != std::string::npos; at = text.find(kOrigin, at + origin.size())) {
    text.replace(at, kOrigin.size(), origin);
  }
  return text;
}

vesk::testing::ScriptedReply reply_of(const nlohmann::json& entry, const std::string& origin) {
  vesk::testing::ScriptedReply reply;
  reply.status = entry.value("status", 200);
  if (entry.contains("file")) {
    std::ifstream in(entry.at("file").get<std::string>(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    reply.body = bytes.str();
  } else if (entry.contains("body")) {
    const auto& body = entry.at("body");
    reply.body = with_origin(body.is_string() ? body.get<std::string>() : body.dump(), origin);
  }
  reply.chunked = entry.value("chunked", false);
  reply.chunk_size = entry.value("chunkSize", reply.chunk_size);
  reply.chunk_delay = std::chrono::milliseconds(entry.value("chunkDelayMs", 0));
  return reply;
}

// Reads SCRIPT.json and puts it in place of the service's current script.
bool load_script(vesk::testing::FakeAccountService& service, const char* path) {
  const std::string origin = service.url("");
  std::ifstream file(path);
  auto script = nlohmann::json::parse(file, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    std::fprintf(stderr, "%s is not a JSON object\n", path);
    return false;
  }
  vesk::testing::FakeAccountService::Script replies;
  // Held here: items() of a temporary would outlive it.
  const auto actions = script.value("actions", nlohmann::json::object());
  const auto keys = script.value("keys", nlohmann::json::object());
  const auto downloads = script.value("downloads", nlohmann::json::object());
  try {
    for (const auto& [action, entry] : actions.items()) {
      replies.actions[action] = reply_of(entry, origin);
    }
    for (const auto& [key, keyed] : keys.items()) {
      for (const auto& [action, entry] : keyed.items()) replies.keyed_actions[{action, key}] = reply_of(entry, origin);
    }
    for (const auto& [path_served, entry] : downloads.items()) {
      replies.files[path_served] = reply_of(entry, origin);
    }
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "%s: %s\n", path, error.what());
    return false;
  }
  service.replace_script(std::move(replies));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::testing::FakeAccountService::Options options;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool valued = arg == "--host" || arg == "--port" || arg == "--api-path";
    if (valued && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--host") options.host = value;
      if (arg == "--port") options.port = std::atoi(value);
      if (arg == "--api-path") options.api_path = value;
    } else if (arg == "--log-requests") {
      options.on_request = [](const vesk::testing::RecordedRequest& request) {
        std::printf("request: %s?%s\n", request.path.c_str(), request.raw_query.c_str());
        std::fflush(stdout);
      };
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: %s [--host NAME] [--port N] [--api-path PATH] [--log-requests] DIR SCRIPT.json\n",
                 argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  vesk::testing::FakeAccountService service(paths[0], std::move(options));
  if (!load_script(service, paths[1])) return 2;
  std::printf("base url: %s\nca file: %s\nscript loaded\n", service.base_url().c_str(), service.tls().ca_file.c_str());
  std::fflush(stdout);
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received != SIGHUP) return 0;
    std::puts(load_script(service, paths[1]) ? "script loaded" : "script refused");
    std::fflush(stdout);
  }
}
