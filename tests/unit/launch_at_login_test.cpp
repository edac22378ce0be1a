/*
 * Checks the login autostart entry, a desktop file under the autostart folder of the configuration
 * directory, and the quoting of its Exec line. XdgAutostart gets that directory from a callback,
 * so the tests can point it at a temporary directory or make the lookup fail.
 */
#include <gtest/gtest.h>

#include "platform/launch_at_login.hpp"
#include "test_environment.hpp"

namespace vesk::platform {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The lambda holds its own copy of the path and outlives this call. The config directory is not
// created here, so enable has to make it.
XdgAutostart autostart_in(const TempDir& dir, const std::string& exe = "/opt/vesk/bin/vesk") {
  auto config = dir.path() / "config";
  return XdgAutostart([config]() -> Expected<std::filesystem::path, std::string> { return config; }, "app.vesk.client",
                      exe);
}

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir dir;
  auto a = autostart_in(dir);
  auto entry = dir.path() / "config/autostart/app.vesk.client.desktop";
  EXPECT_FALSE(*a.is_enabled());
  ASSERT_TRUE(a.enable());
  EXPECT_TRUE(*a.is_enabled());
  EXPECT_EQ(mode_of(entry), 0600u);
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\nType=Application\nName=Vesk\nExec=/opt/vesk/bin/vesk\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(*a.is_enabled());
  EXPECT_TRUE(a.disable());  // already absent
}

TEST(XdgAutostart, HiddenOrSwitchedOffEntriesAreDisabled) {
  TempDir dir;
  auto a = autostart_in(dir);
  auto entry = dir.path() / "config/autostart/app.vesk.client.desktop";
  write_text(entry, "[Desktop Entry]\nExec=/x\nHidden=true\n");
  EXPECT_FALSE(*a.is_enabled());
  write_text(entry, "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(*a.is_enabled());
}

TEST(XdgAutostart, ErrorsAreTexts) {
  TempDir dir;
  // A returned std::string becomes the error of the result, where the path returned in
  // autostart_in becomes its value.
  XdgAutostart broken([]() -> Expected<std::filesystem::path, std::string> { return std::string("no home"); },
                      "app.vesk.client", "/x");
  EXPECT_EQ(broken.is_enabled().error(), "no home");
  EXPECT_EQ(broken.enable().error(), "no home");
  write_text(dir.path() / "config", "a file, not a directory");
  EXPECT_FALSE(autostart_in(dir).enable());
}

TEST(DesktopExecQuote, QuotesReservedCharactersAndEscapesFieldCodes) {
  EXPECT_EQ(*desktop_exec_quote("/usr/bin/vesk"), "/usr/bin/vesk");
  EXPECT_EQ(*desktop_exec_quote("/home/a b/vesk"), "\"/home/a b/vesk\"");
  // Two layers of escaping apply. Quoting puts a backslash before a dollar sign, backquote, quote
  // or backslash, and the desktop file's string rules then double each backslash, so a single
  // backslash ends up as four.
  EXPECT_EQ(*desktop_exec_quote("/opt/$x/`y`/\"z\""), "\"/opt/\\\\$x/\\\\`y\\\\`/\\\\\"z\\\\\"\"");
  EXPECT_EQ(*desktop_exec_quote("/opt/a\\b"), "\"/opt/a\\\\\\\\b\"");
  EXPECT_EQ(*desktop_exec_quote("/opt/100%/vesk"), "/opt/100%%/vesk");
  EXPECT_FALSE(desktop_exec_quote("/opt/a\nb"));
}

}  // namespace
}  // namespace vesk::platform
