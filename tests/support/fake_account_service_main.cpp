// The fake account service as a program of its own, for local end-to-end
// runs: vesk_fake_account_service DIR SCRIPT.json
// SCRIPT.json: {"actions": {"info": {"status": 200, "body": {...}}, ...},
//               "downloads": {"/core/mihomo": {"file": "/path/to/core"}}}
// A "body" that is a JSON string is sent as that text; any other value as its
// JSON. It prints the base URL and the CA file to trust, and serves until it
// receives SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_account_service.hpp"

namespace {

vesk::testing::ScriptedReply reply_of(const nlohmann::json& entry) {
  vesk::testing::ScriptedReply reply;
  reply.status = entry.value("status", 200);
  if (entry.contains("file")) {
    std::ifstream in(entry.at("file").get<std::string>(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    reply.body = bytes.str();
  } else if (entry.contains("body")) {
    const auto& body = entry.at("body");
    reply.body = body.is_string() ? body.get<std::string>() : body.dump();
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
  const auto actions = script.value("actions", nlohmann::json::object());
  for (const auto& [action, entry] : actions.items()) service.script(action, reply_of(entry));
  const auto downloads = script.value("downloads", nlohmann::json::object());
  for (const auto& [path, entry] : downloads.items()) service.serve(path, reply_of(entry));
  std::printf("base url: %s\nca file: %s\n", service.base_url().c_str(), service.tls().ca_file.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
