/*
 * Hooks a string-backed sink into the module's logger for the object's lifetime and reads back
 * what has gathered so far.
 */
#include "captured_log.hpp"

#include <algorithm>

#include "log.hpp"

namespace vesk::testing {

CapturedLog::CapturedLog(const std::string& module)
    : logger_(log::get(module)), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
  // An info message "saved" becomes "info saved", with no time or logger name to vary between
  // runs.
  sink_->set_pattern("%l %v");
  logger_->sinks().push_back(sink_);
}

CapturedLog::~CapturedLog() {
  auto& sinks = logger_->sinks();
  // The sink refers to out_, so it must leave the logger before out_ is destroyed.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::string CapturedLog::text() const {
  sink_->flush();
  return out_.str();
}

std::vector<std::string> CapturedLog::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace vesk::testing
