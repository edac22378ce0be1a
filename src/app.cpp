#include "app.hpp"

#include "http/client.hpp"
#include "settings.hpp"

namespace vesk {

Expected<std::unique_ptr<App>, std::string> App::create(Environment env, std::shared_ptr<shell::Shell> shell,
                                                        std::shared_ptr<tray::Tray> tray) {
  http::ClientOptions options;
  options.extra_ca_file = env.http_extra_ca_file;
  auto client = http::Client::create(options);
  if (!client) return unexpected(std::move(client).error());
  auto state = std::make_unique<state::BridgeState>(std::move(client).value(), settings::system_locale(env));
  return std::unique_ptr<App>(new App(std::move(env), std::move(shell), std::move(tray), std::move(state)));
}

App::App(Environment env, std::shared_ptr<shell::Shell> shell, std::shared_ptr<tray::Tray> tray,
         std::unique_ptr<state::BridgeState> state)
    : env_(std::move(env)), shell_(std::move(shell)), tray_(std::move(tray)), state_(std::move(state)) {}

App::~App() {
  // Long-running tasks end at their next pause; the refresh scheduler pauses
  // on the settings notice, so it is woken to see the stop.
  tasks_.request_stop();
  state_->settings_changed.notify();
  tasks_.join_all();
}

}  // namespace vesk
