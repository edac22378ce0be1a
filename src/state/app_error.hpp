// AppError: the one error record of the application, and `app_error`, its
// constructor. Details are a JSON object whose keys come out in byte order.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::state {

struct AppError {
  std::string code;
  std::string message;
  std::optional<nlohmann::json> details;

  bool operator==(const AppError&) const = default;
};

// The debug rendering used where an error is logged whole:
// AppError { code: "X", message: "Y", details: {...} | none }
std::string debug_string(const AppError& error);
std::ostream& operator<<(std::ostream& out, const AppError& error);

}  // namespace vesk::state

namespace vesk {

using state::AppError;

AppError app_error(std::string_view code, std::string_view message,
                   std::optional<nlohmann::json> details = std::nullopt);

}  // namespace vesk
