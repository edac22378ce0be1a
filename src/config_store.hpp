// The account key store: the one key the user entered, kept in config.json
// and checked by the key rule on every read and write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "environment.hpp"
#include "json/record.hpp"
#include "result.hpp"

namespace vesk::config_store {

struct AppConfig {
  std::optional<std::string> account_key;
  bool operator==(const AppConfig&) const = default;
};

bool decode(const json::Value& v, AppConfig& out, json::Context& ctx);
void to_json(nlohmann::ordered_json& out, const AppConfig& config);

// No key, the stored key (trimmed and valid), or an error; a stored key that
// breaks the rule is KEY_INVALID, not an absent key.
Result<std::optional<std::string>> get_key(const Environment& env);

// Validates and stores the key, replacing any stored one.
Result<void> save_key(const Environment& env, std::string_view key);

}  // namespace vesk::config_store
