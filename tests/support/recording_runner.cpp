/*
 * Answers process runs from a script held in memory. Each run is logged with its deadline under
 * one lock, so calls() and deadlines() match index for index, and a run that fails to start or
 * times out is logged too. The reply is copied out under that same lock and played back after it
 * is released.
 */
#include "recording_runner.hpp"

namespace vesk::testing {

void RecordingRunner::script(const std::string& program, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[program] = std::move(reply);
}

std::vector<RecordingRunner::Call> RecordingRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::optional<std::chrono::milliseconds>> RecordingRunner::deadlines() const {
  std::lock_guard lock(mutex_);
  return deadlines_;
}

Expected<util::ProcessOutput, std::string> RecordingRunner::run(const std::string& program,
                                                                const std::vector<std::string>& args,
                                                                const platform::RunOptions& options) {
  Reply reply;
  Call call{program, args};
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    deadlines_.push_back(options.deadline);
    if (auto it = replies_.find(program); it != replies_.end()) reply = it->second;
  }
  // Called with the mutex released, so the hook may use script(), calls() or even run() without
  // deadlock. The reply was copied before, so a script changed here counts from the next run.
  if (reply.on_run) reply.on_run(call);
  // A start failure wins over a timeout when a reply sets both.
  if (reply.spawn_error) return *reply.spawn_error;
  if (reply.timed_out) return util::ProcessOutput{std::nullopt, reply.stdout_bytes, reply.stderr_bytes, true};
  return util::ProcessOutput{reply.exit_code, reply.stdout_bytes, reply.stderr_bytes, false};
}

}  // namespace vesk::testing
