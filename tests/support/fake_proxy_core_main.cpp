// A stand-in for the proxy core in tests: started the way the core is
// started (vesk_fake_proxy_core -d DIR -f FILE), it reads the same
// configuration YAML, refuses it where the core would (exit 2, one line on
// stderr), and answers the control API routes the application uses on the
// configured loopback port.
//
// Tests script failures through a JSON knobs file: $VESK_FAKE_CORE_KNOBS, or
// DIR/fake-core-knobs.json. "startDelayMs", "exitAfterMs", "exitCode" and
// "ignoreTerm" are read once at start; everything else is read again on every request, so a
// test changes a running fake by replacing the file.
//   "startDelayMs": N            sleep before listening
//   "exitAfterMs": N             _exit(exitCode) N ms after start
//   "exitCode": N                for exitAfterMs and abortOnRequest, default 1
//   "ignoreTerm": true           SIGTERM does nothing (SIGINT still ends it)
//   "forkChild": "group"|"ownGroup"|"ownSession"  at start, fork a child
//                                that writes its pid to DIR/child.pid and
//                                waits until a signal ends it ("ownGroup": in
//                                a process group of its own; "ownSession": in
//                                a session of its own, as /bin/sleep, so
//                                neither its session nor its executable tells
//                                it belongs to the core)
//   "logBytes": N                write N bytes of log lines to stdout at start
//   "abortOnRequest": "GET /connections"   _exit(exitCode) before answering
//   "status": {"GET /version": 500}        forced status, body {"message":"forced"}
//   "body": {"GET /connections": "text"}   the reply body instead of the normal one
//   "replyDelayMs": {"GET /version": 2000} a pause before the reply
//   "delays": {"A": 120, "B": -1}          latency per member (default 50, <0 left out)
//   "uploadTotal", "downloadTotal": any JSON value copied into /connections
// Routes in knob keys are METHOD, a space and the first path segment:
// "/version", "/proxies", "/group", "/connections".
//
// SIGTERM and SIGINT end the process at once with status 0. Every reply names
// the fake's pid in X-Fake-Core-Pid, so a test can tell its own fake from
// anything else that answers on the port.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json";
constexpr const char* kKnobsFile = "fake-core-knobs.json";
constexpr int kBadStart = 2;  // bad arguments, configuration or start knobs
constexpr int kCannotListen = 1;

// Outbounds every configuration has without declaring them.
const std::set<std::string> kBuiltIns = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "vesk_fake_proxy_core: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kBadStart);
}

// Leaves without running destructors: other threads may be mid-request.
[[noreturn]] void leave(int code) {
  std::fflush(stderr);
  ::_exit(code);
}

struct Group {
  std::string type;  // "select" or "url-test"
  std::vector<std::string> members;
};

struct Config {
  int port = 0;
  std::string secret;
  std::set<std::string> proxies;
  std::map<std::string, Group> groups;
};

std::string read_whole(const std::string& path, bool& missing) {
  missing = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string text_of(const YAML::Node& node, const std::string& what) {
  if (!node || !node.IsScalar()) throw std::runtime_error(what + " is not a string");
  return node.as<std::string>();
}

int controller_port(const std::string& controller) {
  static const std::regex pattern("127\\.0\\.0\\.1:([0-9]{1,5})");
  std::smatch match;
  if (!std::regex_match(controller, match, pattern)) return 0;
  const int port = std::stoi(match[1].str());
  return port >= 1 && port <= 65535 ? port : 0;
}

// A group reached again while its own members are being followed.
void check_loops(const Config& config, const std::string& name, std::set<std::string>& open,
                 std::set<std::string>& done) {
  if (done.count(name) != 0) return;
  if (!open.insert(name).second) throw std::runtime_error("proxy group loop through \"" + name + "\"");
  for (const auto& member : config.groups.at(name).members) {
    if (config.groups.count(member) != 0) check_loops(config, member, open, done);
  }
  open.erase(name);
  done.insert(name);
}

Config load_config(const std::string& path) {
  bool missing = false;
  const std::string text = read_whole(path, missing);
  if (missing) throw std::runtime_error("configuration file " + path + " does not exist");
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error("configuration is not YAML: " + std::string(e.what()));
  }
  if (!root.IsMap()) throw std::runtime_error("configuration is not a YAML map");

  Config config;
  const std::string controller = text_of(root["external-controller"], "external-controller");
  config.port = controller_port(controller);
  if (config.port == 0) throw std::runtime_error("external-controller \"" + controller + "\" is not 127.0.0.1:PORT");
  if (root["secret"]) config.secret = text_of(root["secret"], "secret");

  std::set<std::string> names = kBuiltIns;
  auto claim = [&names](const std::string& name) {
    if (name.empty()) throw std::runtime_error("empty proxy or group name");
    if (!names.insert(name).second) throw std::runtime_error("duplicate name \"" + name + "\"");
  };

  const YAML::Node proxies = root["proxies"];
  if (!proxies || !proxies.IsSequence() || proxies.size() == 0) throw std::runtime_error("proxies is empty");
  for (const auto& proxy : proxies) {
    if (!proxy.IsMap()) throw std::runtime_error("a proxy is not a map");
    const std::string name = text_of(proxy["name"], "proxy name");
    claim(name);
    config.proxies.insert(name);
  }

  const YAML::Node groups = root["proxy-groups"];
  if (groups && !groups.IsNull()) {
    if (!groups.IsSequence()) throw std::runtime_error("proxy-groups is not a list");
    for (const auto& entry : groups) {
      if (!entry.IsMap()) throw std::runtime_error("a proxy group is not a map");
      const std::string name = text_of(entry["name"], "proxy group name");
      claim(name);
      Group group;
      group.type = text_of(entry["type"], "type of group \"" + name + "\"");
      if (group.type != "select" && group.type != "url-test") {
        throw std::runtime_error("group \"" + name + "\" has unsupported type \"" + group.type + "\"");
      }
      const YAML::Node members = entry["proxies"];
      if (!members || !members.IsSequence() || members.size() == 0) {
        throw std::runtime_error("group \"" + name + "\" has no proxies");
      }
      for (const auto& member : members) group.members.push_back(text_of(member, "member of \"" + name + "\""));
      config.groups.emplace(name, std::move(group));
    }
  }
  for (const auto& [name, group] : config.groups) {
    for (const auto& member : group.members) {
      if (names.count(member) == 0) {
        throw std::runtime_error("group \"" + name + "\" refers to unknown proxy \"" + member + "\"");
      }
    }
  }
  std::set<std::string> open, done;
  for (const auto& [name, group] : config.groups) check_loops(config, name, open, done);
  return config;
}

// ---- knobs

json read_knobs(const std::string& path) {
  bool missing = false;
  const std::string text = read_whole(path, missing);
  if (missing) return json::object();
  json knobs = json::parse(text, nullptr, false);
  if (knobs.is_discarded() || !knobs.is_object())
    throw std::runtime_error("knobs file " + path + " is not a JSON object");
  return knobs;
}

long long integer_knob(const json& value, const std::string& what) {
  if (!value.is_number_integer()) throw std::runtime_error("knob " + what + " is not an integer");
  return value.get<long long>();
}

long long integer_knob(const json& knobs, const char* key, long long fallback) {
  auto it = knobs.find(key);
  return it == knobs.end() ? fallback : integer_knob(*it, key);
}

// The entry for `route` in the knob table `key`, if any.
const json* route_knob(const json& knobs, const char* key, const std::string& route) {
  auto table = knobs.find(key);
  if (table == knobs.end()) return nullptr;
  if (!table->is_object()) throw std::runtime_error(std::string("knob ") + key + " is not an object");
  auto it = table->find(route);
  return it == table->end() ? nullptr : &*it;
}

// ---- requests

struct Reply {
  int status = 200;
  std::string body;
};

Reply message(int status, const char* text) { return {status, json{{"message", text}}.dump()}; }

Reply not_found() { return message(404, "Resource not found"); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One decoding of a raw path segment; empty when an escape is malformed.
std::optional<std::string> percent_decode(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int high = hex_value(raw[i + 1]), low = hex_value(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The raw path of the request target split at "/", each segment still encoded.
std::vector<std::string> raw_segments(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

class Core {
 public:
  Core(Config config, std::string knobs_path) : config_(std::move(config)), knobs_path_(std::move(knobs_path)) {
    for (const auto& [name, group] : config_.groups) now_[name] = group.members.front();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::vector<std::string> segments = raw_segments(req.target);
    const std::string route = req.method + " /" + segments.front();
    Reply reply;
    try {
      reply = answer(req, segments, route);
    } catch (const std::exception& e) {
      // A broken knobs file: say so loudly rather than behave as if unset.
      std::fprintf(stderr, "vesk_fake_proxy_core: %s\n", e.what());
      reply = {500, json{{"message", std::string("fake core: ") + e.what()}}.dump()};
    }
    res.status = reply.status;
    res.set_header("X-Fake-Core-Pid", std::to_string(::getpid()));
    if (reply.status != 204 || !reply.body.empty()) res.set_content(reply.body, kJson);
  }

 private:
  Reply answer(const httplib::Request& req, const std::vector<std::string>& segments, const std::string& route) {
    const json knobs = read_knobs(knobs_path_);
    if (auto it = knobs.find("abortOnRequest"); it != knobs.end() && it->is_string() && *it == route) {
      leave(static_cast<int>(integer_knob(knobs, "exitCode", 1)));
    }
    if (const json* delay = route_knob(knobs, "replyDelayMs", route)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(integer_knob(*delay, "replyDelayMs of " + route)));
    }
    if (!config_.secret.empty() && req.get_header_value("Authorization") != "Bearer " + config_.secret) {
      return message(401, "Unauthorized");
    }

    const json* body = route_knob(knobs, "body", route);
    if (body != nullptr && !body->is_string()) throw std::runtime_error("knob body of " + route + " is not a string");
    Reply reply;
    if (const json* forced = route_knob(knobs, "status", route)) {
      const long long status = integer_knob(*forced, "status of " + route);
      if (status < 100 || status > 599) throw std::runtime_error("knob status of " + route + " is out of range");
      reply = message(static_cast<int>(status), "forced");
    } else {
      reply = route_request(req, segments, knobs);
    }
    if (body != nullptr) reply.body = body->get<std::string>();
    return reply;
  }

  Reply route_request(const httplib::Request& req, const std::vector<std::string>& segments, const json& knobs) {
    const bool get = req.method == "GET", put = req.method == "PUT";
    const std::string& head = segments.front();
    if (get && segments.size() == 1 && head == "version")
      return {200, json{{"meta", true}, {"version", "fake"}}.dump()};
    if (get && segments.size() == 1 && head == "connections") return connections(knobs);

    const bool proxies = (get || put) && segments.size() == 2 && head == "proxies";
    const bool delay = get && segments.size() == 3 && head == "group" && segments[2] == "delay";
    if (!proxies && !delay) return not_found();
    const std::optional<std::string> name = percent_decode(segments[1]);
    if (!name) return message(400, "Body invalid");
    if (delay) return group_delay(*name, req, knobs);
    return get ? read_group(*name) : select(*name, req.body);
  }

  Reply read_group(const std::string& name) {
    auto it = config_.groups.find(name);
    if (it == config_.groups.end()) return not_found();
    std::lock_guard lock(mutex_);
    json reply = {{"name", name},
                  {"type", it->second.type == "select" ? "Selector" : "URLTest"},
                  {"now", now_.at(name)},
                  {"all", it->second.members}};
    return {200, reply.dump()};
  }

  Reply select(const std::string& name, const std::string& body) {
    auto it = config_.groups.find(name);
    if (it == config_.groups.end()) {
      const bool outbound = config_.proxies.count(name) != 0 || kBuiltIns.count(name) != 0;
      return outbound ? message(400, "Must be a Selector") : not_found();
    }
    if (it->second.type != "select") return message(400, "Must be a Selector");
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("name") || !request["name"].is_string()) {
      return message(400, "Body invalid");
    }
    const std::string member = request["name"].get<std::string>();
    const auto& members = it->second.members;
    if (std::find(members.begin(), members.end(), member) == members.end()) {
      return message(400, "Selector update error: proxy not exist");
    }
    std::lock_guard lock(mutex_);
    now_[name] = member;
    return {204, {}};
  }

  Reply group_delay(const std::string& name, const httplib::Request& req, const json& knobs) {
    auto it = config_.groups.find(name);
    if (it == config_.groups.end()) return not_found();
    static const std::regex digits("[0-9]{1,9}");
    if (!req.has_param("url") || !req.has_param("timeout") ||
        !std::regex_match(req.get_param_value("timeout"), digits)) {
      return message(400, "Body invalid");
    }
    json reply = json::object();
    for (const auto& member : it->second.members) {
      long long ms = 50;
      if (const json* set = route_knob(knobs, "delays", member)) ms = integer_knob(*set, "delays of " + member);
      if (ms >= 0) reply[member] = ms;
    }
    return {200, reply.dump()};
  }

  Reply connections(const json& knobs) {
    json reply = {{"downloadTotal", knobs.value("downloadTotal", json(0))},
                  {"uploadTotal", knobs.value("uploadTotal", json(0))},
                  {"connections", json::array()},
                  {"memory", 0}};
    return {200, reply.dump()};
  }

  const Config config_;
  const std::string knobs_path_;
  std::mutex mutex_;
  std::map<std::string, std::string> now_;  // the current member of each group
};

struct Arguments {
  std::string dir;
  std::string file;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  bool have_dir = false, have_file = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) refuse("option " + flag + " needs a value");
    bool& seen = flag == "-d" ? have_dir : have_file;
    if ((flag != "-d" && flag != "-f") || seen) refuse("unexpected argument " + flag + "; usage: -d DIR -f FILE");
    seen = true;
    (flag == "-d" ? args.dir : args.file) = argv[i + 1];
  }
  if (!have_dir || !have_file) refuse("usage: -d DIR -f FILE");
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only the waiting thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const auto started = std::chrono::steady_clock::now();

  const Arguments args = parse_arguments(argc, argv);
  const char* knobs_env = std::getenv("VESK_FAKE_CORE_KNOBS");
  const std::string knobs_path =
      knobs_env != nullptr && *knobs_env != '\0' ? std::string(knobs_env) : args.dir + "/" + kKnobsFile;
  Config config;
  long long start_delay = 0, exit_after = -1, exit_code = 1;
  bool ignore_term = false;
  std::string fork_child;
  long long log_bytes = 0;
  try {
    config = load_config(args.file);
    const json knobs = read_knobs(knobs_path);
    start_delay = integer_knob(knobs, "startDelayMs", 0);
    exit_after = integer_knob(knobs, "exitAfterMs", -1);
    exit_code = integer_knob(knobs, "exitCode", 1);
    if (auto it = knobs.find("ignoreTerm"); it != knobs.end()) ignore_term = it->is_boolean() && it->get<bool>();
    if (auto it = knobs.find("forkChild"); it != knobs.end() && it->is_string()) fork_child = it->get<std::string>();
    log_bytes = integer_knob(knobs, "logBytes", 0);
  } catch (const std::exception& e) {
    refuse(e.what());
  }
  const int port = config.port;
  // Before any thread starts.
  if (!fork_child.empty()) {
    pid_t child = ::fork();
    if (child == 0) {
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
      if (fork_child == "ownGroup") ::setpgid(0, 0);
      if (fork_child == "ownSession") ::setsid();
      if (FILE* out = std::fopen((args.dir + "/child.pid").c_str(), "w")) {
        std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
        std::fclose(out);
      }
      if (fork_child == "ownSession") ::execl("/bin/sleep", "sleep", "100000", static_cast<char*>(nullptr));
      for (;;) ::pause();
    }
  }
  for (long long written = 0; written < log_bytes;) {
    static const std::string line(1023, 'l');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    written += 1024;
  }
  std::fflush(stdout);

  httplib::Server server;
  Core core(std::move(config), knobs_path);

  std::thread([signals, ignore_term] {
    for (;;) {
      int received = 0;
      sigwait(&signals, &received);
      if (!(ignore_term && received == SIGTERM)) leave(0);
    }
  }).detach();
  if (exit_after >= 0) {
    std::thread([started, exit_after, exit_code] {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(exit_after));
      std::fprintf(stderr, "vesk_fake_proxy_core: exiting with %lld as scripted\n", exit_code);
      leave(static_cast<int>(exit_code));
    }).detach();
  }
  if (start_delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(start_delay));

  auto handler = [&core](const httplib::Request& req, httplib::Response& res) { core.handle(req, res); };
  server.Get(".*", handler);
  server.Put(".*", handler);
  server.Post(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  // Address reuse for restarts over lingering connections, but no shared
  // port: a second core on a taken port must fail as the real one does.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "vesk_fake_proxy_core: cannot listen on 127.0.0.1:%d\n", port);
    leave(kCannotListen);
  }
  std::fprintf(stderr, "vesk_fake_proxy_core: listening on 127.0.0.1:%d\n", port);
  std::fflush(stderr);
  server.listen_after_bind();
  leave(kCannotListen);
}
