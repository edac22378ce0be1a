#include "platform/privileged_run.hpp"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "log.hpp"
#include "platform/admin_command.hpp"
#include "platform/process.hpp"
#include "platform/staging.hpp"
#include "platform/sudoers.hpp"
#include "runtime/script_command.hpp"
#include "runtime/setup_chain.hpp"
#include "util/command.hpp"
#include "util/text.hpp"

namespace vesk::platform {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vesk::platform::service"); }

#ifdef __APPLE__
constexpr std::string_view kLogTag = "macos";
#else
constexpr std::string_view kLogTag = "linux";
#endif

std::string exit_status_text(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// sudo -n on the installed script's `action`, run to its end within the
// layout's deadline.
Result<util::ProcessOutput> run_noninteractive(App& app, std::string_view action) {
  const auto& layout = app.env().privileged_layout;
  VESK_TRY(auto words, runtime::script_command_args(layout, action));
  std::vector<std::string> args{"-n"};
  args.insert(args.end(), words.begin(), words.end());
  auto output = app.env().process_runner->run(layout.sudo, args, RunOptions{layout.noninteractive_deadline});
  if (!output) {
    return util::command_spawn_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command", layout.sudo, args,
                                     output.error());
  }
  if (output->timed_out) {
    // Not a "no": a hung child is no reason to open the prompt.
    return app_error(
        "PRIVILEGED_COMMAND_FAILED",
        fmt::format("The privileged command did not finish within {} ms and was ended",
                    layout.noninteractive_deadline.count()),
        nlohmann::json{
            {"args", args}, {"command", layout.sudo}, {"timeoutMs", layout.noninteractive_deadline.count()}});
  }
  if (output->exit_code == SCRIPT_ACTION_FAILED && action != "status") {
    // The script ran and says why its action failed (systemd refused the
    // core, another action holds the account's lock, ...): the prompt
    // would run the same action to the same end. A failed "status" is no
    // answer about the core, as the status read has it.
    const std::string stderr_text = util::utf8_lossy(output->stderr_bytes);
    const std::string reason(util::trim(stderr_text));
    return app_error(
        "PRIVILEGED_COMMAND_FAILED",
        fmt::format("The privileged runtime's {} failed: {}", action,
                    reason.empty() ? std::string("no reason given") : reason),
        nlohmann::json{{"args", args}, {"command", layout.sudo}, {"status", *output->exit_code}, {"stderr", reason}});
  }
  return std::move(*output);
}

// The administrator command run to its end, waiting for the person at the
// prompt as long as they take (no deadline); `before_result` runs once it
// has ended, whatever the outcome.
Result<void> run_admin_command(App& app, const AdminCommand& command, const std::function<void()>& before_result) {
  auto output = app.env().process_runner->run(command.program, command.args);
  before_result();
  if (!output) {
    return util::command_spawn_error("SUDO_PROMPT_BOOTSTRAP_FAILED",
                                     util::platform_message("Failed to run ", " privileged bootstrap command"),
                                     command.program, command.args, output.error());
  }
  if (output->exit_code == 0) return {};

  logger()->error("[{}-runtime] privileged bootstrap failed status={} stdout={} stderr={}", kLogTag,
                  exit_status_text(output->exit_code), util::trim(util::utf8_lossy(output->stdout_bytes)),
                  util::trim(util::utf8_lossy(output->stderr_bytes)));
  AppError error = util::command_error(command.args, *output);
  (*error.details)["command"] = command.program;
  return error;
}

}  // namespace

Result<std::optional<int>> run_runtime_noninteractive_exit(App& app, std::string_view action) {
  VESK_TRY(auto output, run_noninteractive(app, action));
  return output.exit_code;
}

Result<bool> run_runtime_noninteractive(App& app, std::string_view action) {
  VESK_TRY(auto code, run_runtime_noninteractive_exit(app, action));
  return code == 0;
}

Result<void> run_runtime_with_sudo(App& app, std::string_view action, std::string_view sha256) {
  const auto& layout = app.env().privileged_layout;
  if (!layout.setup_helper.empty()) {
    // Installed by the package: its script is root's already, and its
    // helper writes the fragment of the account that asked; nothing is
    // staged.
    VESK_TRY_VOID(runtime::script_command(layout, action, sha256));
    return run_admin_command(app, packaged_setup_command(layout, action, sha256), [] {});
  }
  VESK_TRY(std::filesystem::path shipped, find_shipped_script(app));
  // Checked before anything is staged: a bad digest prompts for nothing.
  VESK_TRY(std::string action_command, runtime::script_command(layout, action, sha256));

  VESK_TRY(StagedScript staged, stage_script(layout, shipped));

  VESK_TRY(uid_t account, current_sudoers_account());
  auto group = user_group_of(account);
  if (!group) return sudoers_user_invalid();
  const runtime::SetupRequest request{account, *group, staged.path, staged.sha256};
  const std::string chain = runtime::setup_chain(layout, request, action_command);
  return run_admin_command(app, admin_command(layout, chain), [&] { staged.dir.remove(); });
}

Result<void> run_privileged(App& app, std::string_view action) {
  VESK_TRY(bool done, run_runtime_noninteractive(app, action));
  if (done) return {};
  return run_runtime_with_sudo(app, action);
}

}  // namespace vesk::platform
