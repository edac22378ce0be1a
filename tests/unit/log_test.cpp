/*
 * Checks the log set-up: which level each module's logger gets from the filter text, and the exact
 * shape of a log line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "log.hpp"

namespace vesk::log {
namespace {

TEST(Logger, FilterSetsTheDefaultAndPerModuleLevels) {
  // The configuration is shared by the whole process and the first call wins, so this test relies
  // on running before anything else configures logging.
  init(std::string("info,vesk::chatty=debug"), std::string("never"));
  auto quiet = get("vesk::quiet");
  EXPECT_EQ(quiet->level(), spdlog::level::info);
  EXPECT_EQ(get("vesk::chatty")->level(), spdlog::level::debug);
  EXPECT_EQ(get("vesk::quiet"), quiet);    // one logger per module
  init(std::string("off"), std::nullopt);  // a second configuration is ignored
  EXPECT_EQ(get("vesk::later")->level(), spdlog::level::info);
}

TEST(Logger, LinesCarryUtcTimestampLevelAndModule) {
  std::ostringstream out;
  // A separate logger writing to a string tests the formatter without touching that shared
  // configuration.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_formatter(line_formatter());
  spdlog::logger logger("vesk::store", sink);
  logger.warn("[data] Something happened");
  EXPECT_TRUE(std::regex_match(
      out.str(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z warning vesk::store: \[data\] Something happened\n)")))
      << out.str();
}

}  // namespace
}  // namespace vesk::log
