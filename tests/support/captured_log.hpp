// Collects what one module's logger writes while it lives, as "level text"
// lines, so tests can check the exact log lines of an operation.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace vesk::testing {

class CapturedLog {
 public:
  explicit CapturedLog(const std::string& module);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace vesk::testing
