#include "runtime/setup_chain.hpp"

#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "platform/sudoers.hpp"
#include "util/command.hpp"

namespace vesk::runtime {

namespace {

std::string quoted(const std::filesystem::path& path) { return util::quote_for_shell(util::path_to_string(path)); }

// The staged file at `path` written to standard output with the rights of
// the account `uid`/`gid` only: no root ids, no supplementary groups, no
// capabilities. Whatever that process does, it holds nothing of root's but
// the pipe it writes to.
std::string read_as_account(uid_t uid, gid_t gid, const std::filesystem::path& path) {
#ifdef __APPLE__
  (void)gid;
  return fmt::format("/usr/bin/sudo -n -u '#{}' -- /bin/cat -- {}", uid, quoted(path));
#else
  return fmt::format(
      "timeout 60 setpriv --reuid={} --regid={} --clear-groups --inh-caps=-all --bounding-set=-all "
      "--no-new-privs -- cat -- {}",
      uid, gid, quoted(path));
#endif
}

// Prints "DIGEST  -" for its input.
#ifdef __APPLE__
constexpr std::string_view kSha256Command = "shasum -a 256";
#else
constexpr std::string_view kSha256Command = "sha256sum";
#endif

// `test` as one command of the chain that, when it fails, says `why`.
std::string or_fail(std::string_view test, std::string_view why) {
  return fmt::format("{{ {} || {{ echo {} >&2; false; }}; }}", test, util::quote_for_shell(why));
}

}  // namespace

std::string setup_chain(const PrivilegedLayout& layout, const SetupRequest& request, std::string_view action_command) {
  const std::string install = util::quote_for_shell(layout.install);
  const std::string& group = layout.admin_group;
  const std::string fragment_name = fmt::format("vesk-vpn-{}", request.uid);
  // $R is a directory only root can enter, made fresh for this chain and
  // removed when it ends. What is checked and installed is only ever what
  // root wrote there.
  const std::string copied_script = R"("$R"/vesk_service.sh)";
  const std::string copied_sudoers = fmt::format(R"("$R"/{})", fragment_name);
  std::vector<std::string> commands{
      "set -euo pipefail",
      "umask 077",
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      fmt::format("{} -d -o root -g {} -m 755 {}", install, group, quoted(layout.libexec_dir)),
      fmt::format("R=\"$({} -d {})\"", util::quote_for_shell(layout.mktemp),
                  quoted(layout.libexec_dir / ".setup.XXXXXXXX")),
      R"(trap 'rm -rf -- "$R"' EXIT)",
  };
  const bool staged = !request.staged_script.empty();
  if (staged) {
    // The account's process writes into a pipe; root's head writes the
    // copy (one byte over the limit is enough to fail the digest).
    commands.push_back(fmt::format("{} | head -c {} >{}",
                                   read_as_account(request.uid, request.gid, request.staged_script),
                                   MAX_SCRIPT_BYTES + 1, copied_script));
    commands.push_back(or_fail(fmt::format(R"x([ "$({} <{})" = {} ])x", kSha256Command, copied_script,
                                           util::quote_for_shell(request.script_sha256 + "  -")),
                               "vesk set-up: the staged service script is not the one approved"));
  }
  // The fragment comes from this text alone.
  std::string lines;
  std::istringstream fragment(platform::sudoers_fragment(request.uid, layout.script));
  for (std::string line; std::getline(fragment, line);) lines += " " + util::quote_for_shell(line);
  commands.push_back(fmt::format("printf '%s\\n'{} >{}", lines, copied_sudoers));
  commands.push_back(fmt::format("{} -d -o root -g {} -m 755 {}", install, group, quoted(layout.sudoers_dir)));
  commands.push_back(fmt::format("{} -c -f {}", util::quote_for_shell(layout.visudo), copied_sudoers));
  if (staged) {
    commands.push_back(
        fmt::format("{} -o root -g {} -m 755 {} {}", install, group, copied_script, quoted(layout.script)));
  }
  commands.push_back(fmt::format("{} -o root -g {} -m 440 {} {}", install, group, copied_sudoers,
                                 quoted(sudoers_file(layout, request.uid))));
  const std::string legacy = quoted(legacy_sudoers_file(layout));
  commands.push_back(fmt::format("{{ ! grep -qsE {} {} || rm -f -- {}; }}",
                                 util::quote_for_shell(fmt::format("^#{} ALL=", request.uid)), legacy, legacy));
  commands.emplace_back(action_command);
  std::string chain;
  for (const auto& command : commands) {
    if (!chain.empty()) chain += " && ";
    chain += command;
  }
  return chain;
}

}  // namespace vesk::runtime
