/*
 * Checks the helpers that turn shell words, paths, failed commands and clock readings into values
 * fit for scripts, messages and JSON. Each test calls one helper with fixed input and compares the
 * result exactly, down to the dumped details text, so a change in wording, key names or trimming
 * fails here.
 */
#include <gtest/gtest.h>

#include "util/command.hpp"
#include "util/time.hpp"

namespace vesk::util {
namespace {

TEST(QuoteForShell, SingleQuotesEverythingAndEscapesQuotes) {
  // Inside single quotes a quote cannot be escaped, so the text is closed, an escaped quote added
  // and the text reopened: 'it' then \' then 's'.
  EXPECT_EQ(quote_for_shell("it's"), "'it'\\''s'");
  EXPECT_EQ(quote_for_shell(""), "''");
  EXPECT_EQ(quote_for_shell("a b $HOME `x` \\ \" \n"), "'a b $HOME `x` \\ \" \n'");
}

TEST(PathToString, ReplacesInvalidBytes) {
  EXPECT_EQ(path_to_string("/tmp/ok dir/файл"), "/tmp/ok dir/файл");
  EXPECT_EQ(path_to_string(std::filesystem::path("/tmp/\xff"
                                                 "x")),
            "/tmp/\uFFFDx");
}

TEST(CommandError, CarriesStatusAndTrimmedOutput) {
  auto e = command_error({"-e", "do shell script"}, ProcessOutput{1, "\n out \n\n", "  err\n"});
  EXPECT_EQ(e.code, "SUDO_PROMPT_BOOTSTRAP_FAILED");
  EXPECT_EQ(e.message, "Linux privileged runtime command failed");
  EXPECT_EQ(
      e.details->dump(),
      R"({"args":["-e","do shell script"],"command":"/usr/bin/osascript","status":1,"stderr":"err","stdout":"out"})");
  // With no exit status the JSON holds null rather than a made-up number. The byte 0xff is not
  // valid UTF-8 and becomes U+FFFD.
  auto killed = command_error({}, ProcessOutput{std::nullopt, "", "\xff"});
  EXPECT_TRUE((*killed.details)["status"].is_null());
  EXPECT_EQ((*killed.details)["stderr"], "\uFFFD");
}

TEST(CommandSpawnError, NamesCommandArgsAndReason) {
  auto e = command_spawn_error("PRIVILEGED_COMMAND_FAILED", "Failed to execute command", "/usr/bin/sudo",
                               {"-n", "/bin/bash"}, "No such file or directory (os error 2)");
  EXPECT_EQ(e.code, "PRIVILEGED_COMMAND_FAILED");
  EXPECT_EQ(
      e.details->dump(),
      R"j({"args":["-n","/bin/bash"],"command":"/usr/bin/sudo","reason":"No such file or directory (os error 2)"})j");
}

TEST(Time, MillisecondsSinceEpochAreZeroBeforeIt) {
  using namespace std::chrono;
  EXPECT_EQ(ms_since_epoch(system_clock::time_point(seconds(-5))), 0u);
  // Parts of a millisecond are cut off, not rounded: 1,234,567 microseconds are 1234.567 ms and
  // read as 1234.
  EXPECT_EQ(ms_since_epoch(system_clock::time_point(microseconds(1'234'567))), 1234u);
  auto now = now_ms_u64();
  EXPECT_GT(now, 1'700'000'000'000u);
}

}  // namespace
}  // namespace vesk::util
