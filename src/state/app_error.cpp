/*
 * Builds the application's error record and renders it as text. Streaming an error goes through
 * debug_string, so both give the same rendering.
 */
#include "state/app_error.hpp"

namespace vesk::state {

namespace {
// Dumping as a JSON string adds the quotes and escapes: a"b comes out as "a\"b", and a newline as
// \n. The replace handler substitutes invalid UTF-8, where the default handler would throw.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string debug_string(const AppError& error) {
  std::string out = "AppError { code: ";
  out += quoted(error.code);
  out += ", message: ";
  out += quoted(error.message);
  out += ", details: ";
  out += error.details ? error.details->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : std::string("none");
  out += " }";
  return out;
}

std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << debug_string(error); }

}  // namespace vesk::state

namespace vesk {

AppError app_error(std::string_view code, std::string_view message, std::optional<nlohmann::json> details) {
  return AppError{std::string(code), std::string(message), std::move(details)};
}

}  // namespace vesk
