// Reading the control endpoint of a core left running by an earlier run: the
// file is the user's to write, so anything but a loopback controller with a
// port in range and a printable secret is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control_api/adopt.hpp"
#include "temp_dir.hpp"

namespace vesk::control_api {
namespace {

// A row counts as accepted only when `port` is set. Then both fields must match what the file
// says; otherwise the read must give nothing at all.
TEST(ControlEndpointOfTheActiveConfiguration, OnlyALoopbackControllerWithAUsableSecretIsTaken) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file at all
    // none: the file must be refused, and `secret` is then not compared
    std::optional<std::uint16_t> port;
    std::string secret;
  };
  // Most refused rows differ in one point from a file that is accepted, so each pins one rule:
  // 65535 passes and 65536 does not. In the newline row the C++ `\\n` puts a backslash and an n in
  // the file. Only YAML's double quotes turn them into a real newline, so the secret has to be
  // judged after decoding.
  const std::vector<Case> cases{
      {"Plain", "external-controller: \"127.0.0.1:9090\"\nsecret: \"s3cret\"\n", 9090, "s3cret"},
      {"HighestPort", "external-controller: 127.0.0.1:65535\nsecret: x\n", 65535, "x"},
      {"LowestPort", "external-controller: 127.0.0.1:1\nsecret: x\n", 1, "x"},
      {"MissingFile", std::nullopt, std::nullopt, ""},
      {"EmptyFile", "", std::nullopt, ""},
      {"AllInterfaces", "external-controller: 0.0.0.0:9090\nsecret: x\n", std::nullopt, ""},
      {"AnotherHost", "external-controller: 10.0.0.1:9090\nsecret: x\n", std::nullopt, ""},
      {"NameInsteadOfAddress", "external-controller: localhost:9090\nsecret: x\n", std::nullopt, ""},
      {"PortZero", "external-controller: 127.0.0.1:0\nsecret: x\n", std::nullopt, ""},
      {"PortPastRange", "external-controller: 127.0.0.1:65536\nsecret: x\n", std::nullopt, ""},
      {"PortWithSign", "external-controller: 127.0.0.1:+90\nsecret: x\n", std::nullopt, ""},
      {"PortWithTrailingText", "external-controller: 127.0.0.1:90x\nsecret: x\n", std::nullopt, ""},
      {"NoPort", "external-controller: \"127.0.0.1:\"\nsecret: x\n", std::nullopt, ""},
      {"NoController", "secret: x\n", std::nullopt, ""},
      {"EmptySecret", "external-controller: 127.0.0.1:9090\nsecret: \"\"\n", std::nullopt, ""},
      {"NoSecret", "external-controller: 127.0.0.1:9090\n", std::nullopt, ""},
      {"SecretWithNewline", "external-controller: 127.0.0.1:9090\nsecret: \"a\\nb\"\n", std::nullopt, ""},
      {"SecretWithEscape", "external-controller: 127.0.0.1:9090\nsecret: \"a\\x1bb\"\n", std::nullopt, ""},
      {"SecretIsAList", "external-controller: 127.0.0.1:9090\nsecret: [a, b]\n", std::nullopt, ""},
      {"ControllerIsAMap", "external-controller: {host: 127.0.0.1}\nsecret: x\n", std::nullopt, ""},
      {"TopLevelList", "- external-controller: 127.0.0.1:9090\n- secret: x\n", std::nullopt, ""},
      {"TopLevelScalar", "127.0.0.1:9090\n", std::nullopt, ""},
      {"NotYaml", "external-controller: [127.0.0.1:9090\nsecret: x\n", std::nullopt, ""},
  };
  // One directory serves all rows, and files are named after the cases. Names must stay unique, or
  // the row that writes no file could find another row's.
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / (c.name + ".yaml");
    if (c.text) testing::write_text(file, *c.text);
    auto endpoint = read_control_endpoint(file);
    if (!c.port) {
      // The streamed message is evaluated only if the expectation fails, which is exactly when
      // `endpoint` holds a value to dereference.
      EXPECT_FALSE(endpoint) << endpoint->port << " " << endpoint->secret;
      continue;
    }
    // Stops the whole test, not just this row, because the lines below dereference the result.
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port, *c.port);
    EXPECT_EQ(endpoint->secret, c.secret);
  }
}

}  // namespace
}  // namespace vesk::control_api
