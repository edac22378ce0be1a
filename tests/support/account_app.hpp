// An application wired to the fake account service, for tests of the
// account commands, the selection and the refresh scheduler: its HTTP client
// trusts the service's test CA, and the connection status is whatever the
// test stores (the test environment's runtime finds no core). Also builds
// service replies, and serves the configuration rendered from an account's
// nodes from the fake proxy core.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "fake_account_service.hpp"
#include "fake_proxy_core.hpp"
#include "state/vpn_state.hpp"
#include "temp_dir.hpp"
#include "test_app.hpp"

namespace vesk::testing {

// One node as the service sends it; `pro_only` marks it "pro_node".
nlohmann::json service_node(std::int64_t id, const std::string& name, bool pro_only = false);
// An "info" reply.
nlohmann::json service_account(const std::vector<nlohmann::json>& nodes, bool pro = false, int enable = 1,
                               const std::string& uuid = "u-1");

struct AccountApp {
  TempDir service_dir;
  FakeAccountService service{service_dir.path()};
  TestApp a;

  AccountApp();

  App& app() { return *a.app; }
  http::Client& client() { return *a.app->state().http_client; }
  const TestEnvironment& t() const { return a.t; }

  // The reply to every later "info" request.
  void serve_account(const nlohmann::json& account);
  // The "act=..." queries the service received, in order.
  std::vector<std::string> queries() const;

  // The stores, written and read as files.
  void store_key(const std::string& key);
  void store_cache(const nlohmann::json& account);
  void store_settings(const std::string& text);
  // The file's text, or none when it does not exist.
  std::optional<std::string> file_text(const std::string& name) const;

  // Stores `state` as the status of a core this process runs.
  void set_status(state::VpnState state);
};

// The fake proxy core on the configuration the application would render for
// `nodes` (trimmed names, "PROXY" led by the first node, "FINAL" on DIRECT),
// on the control API's port and secret.
class ServedCore {
 public:
  explicit ServedCore(const std::vector<nlohmann::json>& nodes);
  // True once the core answers; the core's stderr on failure goes to the test log.
  bool ready();
  FakeProxyCore& core() { return core_; }

 private:
  TempDir dir_;
  FakeProxyCore core_;
};

}  // namespace vesk::testing
