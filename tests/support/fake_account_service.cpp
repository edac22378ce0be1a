/*
 * One catch-all GET handler records the request, picks a reply from the script tables and sends it
 * chunked, whole, or in pieces under a declared length. The tables, the request list and the
 * stopping flag share mutex_. The handler copies its reply under that lock and sends it after
 * release, so a slow body does not hold up scripting or other requests. Slow bodies wait in
 * pause(), which the destructor wakes before it joins the listening thread.
 */
#include "fake_account_service.hpp"

#include <algorithm>
#include <stdexcept>

#include <httplib.h>

namespace vesk::testing {

namespace {

constexpr const char* kJson = "application/json";

std::vector<std::string> names_of(const FakeAccountService::Options& options) {
  std::vector<std::string> names{"IP:127.0.0.1"};
  if (!options.host.empty()) names.push_back("DNS:" + options.host);
  return names;
}

}  // namespace

// options_ is declared before tls_, so names_of() reads the options after they have been moved in.
FakeAccountService::FakeAccountService(const std::filesystem::path& dir, Options options)
    : options_(std::move(options)), tls_(make_test_tls(dir, names_of(options_))) {
  auto server = std::make_unique<httplib::SSLServer>(tls_.cert_file.c_str(), tls_.key_file.c_str());
  if (!server->is_valid()) throw std::runtime_error("fake account service: TLS set-up failed");
  server_ = std::move(server);

  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // Cut from the raw target because the parsed parameters are already decoded:
    // "/api?act=info&key=a%20b" is recorded as "act=info&key=a%20b".
    auto mark = req.target.find('?');
    std::string raw_query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
    std::optional<ScriptedReply> reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.path, raw_query});
      // The mutex is not recursive, so a callback that calls script() or requests() on this
      // service would deadlock.
      if (options_.on_request) options_.on_request(requests_.back());
      const bool api = req.path == options_.api_path;
      const auto& table = api ? actions_ : files_;
      const std::string name = api ? req.get_param_value("act") : req.path;
      if (api) {
        // With "info" scripted as 200 and ("info", "K1") as 401, a request with key=K1 gets 401
        // and one with another key gets 200.
        auto keyed = keyed_actions_.find({name, req.get_param_value("key")});
        if (keyed != keyed_actions_.end()) reply = keyed->second;
      }
      if (auto it = table.find(name); !reply && it != table.end()) reply = it->second;
    }
    if (!reply) {
      res.status = 404;
      res.set_content("{}", kJson);
      return;
    }

    res.status = reply->status;
    if (reply->location) res.set_header("Location", *reply->location);
    // The content providers run after this handler has returned, so they share ownership of the
    // body.
    auto body = std::make_shared<const std::string>(std::move(reply->body));
    // A chunk size of 0 would never advance the offset, so at least one byte goes out each time.
    const std::size_t chunk = std::max<std::size_t>(1, reply->chunk_size);
    const auto delay = reply->chunk_delay;

    if (reply->chunked) {
      res.set_chunked_content_provider(kJson, [this, body, chunk, delay](std::size_t offset, httplib::DataSink& sink) {
        // A 10-byte body with chunk size 4 goes out as 4, 4 and 2 bytes; the next call, at offset
        // 10, ends the reply.
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        if (delay.count() > 0 && !pause(delay)) return false;
        sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
        return true;
      });
      return;
    }
    const std::uint64_t declared = reply->declared_length.value_or(body->size());
    if (declared == body->size() && delay.count() == 0) {
      res.set_content(*body, kJson);
      return;
    }
    // Reached when the reply is slow or its declared length differs from the body. A 100-byte body
    // declared as 150 breaks off after 100 bytes; declared as 40, only its first 40 are sent,
    // since `length` is what remains of the declared size.
    res.set_content_provider(
        static_cast<std::size_t>(declared), kJson,
        [this, body, chunk, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Past the real body: end the connection short of the declared length.
          if (offset >= body->size()) return false;
          if (delay.count() > 0 && !pause(delay)) return false;
          std::size_t n = std::min({chunk, length, body->size() - offset});
          sink.write(body->data() + offset, n);
          return true;
        });
  });

  // Without it each reply's body waits for the client's delayed ACK of its
  // head, 40 ms, which no real service adds.
  server_->set_tcp_nodelay(true);
  port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                             : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) throw std::runtime_error("fake account service: cannot bind 127.0.0.1");
  // The port is bound before the thread starts, so clients can be given it at once. The wait that
  // follows ensures that a destructor running soon after finds a running server to stop.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountService::~FakeAccountService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Handlers asleep in pause() give up now; otherwise the shutdown would have to wait out their
  // delays.
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeAccountService::base_url() const { return url(options_.api_path); }

std::string FakeAccountService::url(const std::string& path) const {
  const std::string host = options_.host.empty() ? "127.0.0.1" : options_.host;
  return "https://" + host + (port_ == 443 ? "" : ":" + std::to_string(port_)) + path;
}

void FakeAccountService::script(const std::string& action, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  actions_[action] = std::move(reply);
}

void FakeAccountService::script_for_key(const std::string& action, const std::string& key, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  keyed_actions_[{action, key}] = std::move(reply);
}

void FakeAccountService::replace_script(Script script) {
  std::lock_guard lock(mutex_);
  actions_ = std::move(script.actions);
  keyed_actions_ = std::move(script.keyed_actions);
  files_ = std::move(script.files);
}

void FakeAccountService::serve(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(reply);
}

std::vector<RecordedRequest> FakeAccountService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeAccountService::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, and its predicate also catches a stop set before the wait began.
  // It yields true when stopping, hence the negation.
  return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace vesk::testing
