// The fake account service as a program of its own, for local end-to-end
// runs: vesk_fake_account_service DIR SCRIPT.json
// SCRIPT.json: {"actions": {"info": {"status": 200, "body": {...}}, ...},
//               "downloads": {"/core/mihomo": {"file": "/path/to/core"}}}
// A "body" that is a JSON string is sent as that text; any other value as its
// JSON. "@SERVICE@" in a body stands for the service's own origin
// (https://127.0.0.1:PORT), so an answer can name a download it serves.
// It prints the base URL and the CA file to trust, and serves until it
// receives SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR SCRIPT.json\n", argv[0]);
    return 2;
  }
  std::ifstream script_file(argv[2]);
  auto script = nlohmann::json::parse(script_file, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    std::fprintf(stderr, "%s is not a JSON object\n", argv[2]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

  vesk::testing::FakeAccountService service(argv[1]);
  const std::string origin = service.url("");
  const auto actions = script.value("actions", nlohmann::json::object());
  for (const auto& [action, entry] : actions.items()) service.script(action, reply_of(entry, origin));
  const auto downloads = script.value("downloads", nlohmann::json::object());
  for (const auto& [path, entry] : downloads.items()) service.serve(path, reply_of(entry, origin));
  std::printf("base url: %s\nca file: %s\n", service.base_url().c_str(), service.tls().ca_file.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
