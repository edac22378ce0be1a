// Running outside programs: one child at a time per call, no input, both
// outputs collected, with a deadline when the caller gives one. Behind an
// interface so tests can record what would run and script what it answers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"
#include "util/command.hpp"

namespace vesk::platform {

struct RunOptions {
  // When set, a child still running this long after its start is ended (its
  // process group asked to end, then killed) and the output says timed_out.
  // Without one the run waits as long as the child runs.
  std::optional<std::chrono::milliseconds> deadline;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `program` (an absolute path, never looked up in PATH) with `args`
  // and waits for it to end. The error is the reason it could not be started.
  virtual Expected<util::ProcessOutput, std::string> run(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const RunOptions& options) = 0;
  Expected<util::ProcessOutput, std::string> run(const std::string& program, const std::vector<std::string>& args) {
    return run(program, args, RunOptions{});
  }
  // Ends every child this runner is waiting for right now (SIGTERM, then
  // SIGKILL for one that lingers); each such run answers as ended by a
  // signal. Children started afterwards are not affected. The exit uses it
  // so that a program waiting for a person cannot hold the process open.
  virtual void end_running() {}
};

// posix_spawn with stdin from /dev/null and both outputs read to the end;
// with a deadline the child leads a process group of its own, so ending it
// reaches what it started in that group too.
std::shared_ptr<ProcessRunner> system_process_runner();

}  // namespace vesk::platform
