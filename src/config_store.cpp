/*
 * Reads and writes the account key as a one-field JSON record, passing it through the key check in
 * both directions. A save reads the whole record, replaces the key and writes the record back, so
 * a record that cannot be read fails the save.
 */
#include "config_store.hpp"

#include "nodeapi/key.hpp"
#include "store.hpp"

namespace vesk::config_store {

bool decode(const json::Value& v, AppConfig& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "AppConfig");
  r.nullable("accountKey", out.account_key);
  return r.finish();
}

void to_json(nlohmann::ordered_json& out, const AppConfig& config) {
  out = nlohmann::ordered_json::object();
  out["accountKey"] =
      config.account_key ? nlohmann::ordered_json(*config.account_key) : nlohmann::ordered_json(nullptr);
}

Result<std::optional<std::string>> get_key(const Environment& env) {
  VESK_TRY(auto config, store::read_json<AppConfig>(env, store::CONFIG_FILE));
  // An absent record and a null key both give an empty optional, before the key check is reached.
  if (!config || !config->account_key) return std::optional<std::string>{};
  VESK_TRY(auto key, nodeapi::validate_key(*config->account_key));
  return std::optional<std::string>(std::move(key));
}

Result<void> save_key(const Environment& env, std::string_view key) {
  // Checked before the store is touched, so a rejected key leaves the stored one in place.
  VESK_TRY(auto trimmed, nodeapi::validate_key(key));
  VESK_TRY(auto stored, store::read_json<AppConfig>(env, store::CONFIG_FILE));
  AppConfig config = stored.value_or(AppConfig{});
  config.account_key = std::move(trimmed);
  return store::write_json(env, store::CONFIG_FILE, config);
}

}  // namespace vesk::config_store
