// A process runner for tests: records every program and its arguments and
// answers from a per-program script (exit status and output, or a start
// failure). Programs without a script exit 0 with no output.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vesk::testing {

class RecordingRunner final : public platform::ProcessRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const Call&) const = default;
  };

  struct Reply {
    std::optional<int> exit_code = 0;  // none: ended by a signal
    std::string stdout_bytes;
    std::string stderr_bytes;
    // When set, the program "cannot be started" with this reason.
    std::optional<std::string> spawn_error;
    // Runs while the call is in progress, before it answers.
    std::function<void(const Call&)> on_run;
    // Answers as a child ended at its deadline.
    bool timed_out = false;
  };

  void script(const std::string& program, Reply reply);
  std::vector<Call> calls() const;
  // The deadline each call was given, in call order.
  std::vector<std::optional<std::chrono::milliseconds>> deadlines() const;

  using platform::ProcessRunner::run;
  Expected<util::ProcessOutput, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                                 const platform::RunOptions& options) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Call> calls_;
  std::vector<std::optional<std::chrono::milliseconds>> deadlines_;
};

}  // namespace vesk::testing
