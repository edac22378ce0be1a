/*
 * Checks how the mihomo configuration reaches the disk. A new configuration is either written
 * straight to config.yaml or staged as config.pending.yaml, and the staged file is later moved
 * over the active one by apply_pending_config or dropped by discard_pending_config. The working
 * directory is kept at mode 0700 and the files at 0600. Faults come back as an AppError whose
 * details name the path, and a failed step leaves the existing files in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mihomo_config/files.hpp"
#include "temp_dir.hpp"
#include "util/command.hpp"

namespace vesk::mihomo_config {
namespace {

namespace fs = std::filesystem;
using testing::list_dir;
using testing::mode_of;
using testing::read_text;
using testing::write_text;

TEST(ConfigFiles, AWriteCreatesASecuredDirectoryAndAPrivateFile) {
  testing::TempDir root;
  // Neither data nor mihomo exists yet, so the write has to create both levels.
  auto work = root.path() / "data" / "mihomo";
  auto written = write_config_file(work, ACTIVE_CONFIG_FILE, "a: 1\n");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, work / "config.yaml");
  EXPECT_EQ(read_text(*written), "a: 1\n");
  EXPECT_EQ(mode_of(work), 0700U);
  EXPECT_EQ(mode_of(*written), 0600U);

  // The directory is loosened on purpose: a write must tighten one that already exists, not just
  // one it creates. The listing afterwards also shows that no temporary file stays behind.
  fs::permissions(work, fs::perms(0755));
  ASSERT_TRUE(write_config_file(work, PENDING_CONFIG_FILE, "b: 2\n"));
  EXPECT_EQ(mode_of(work), 0700U);
  EXPECT_EQ(list_dir(work), (std::vector<std::string>{"config.pending.yaml", "config.yaml"}));
}

TEST(ConfigFiles, ApplyMovesTheStagedFileOnce) {
  testing::TempDir root;
  const auto& work = root.path();
  write_text(work / "config.yaml", "old");

  // Nothing staged is a success with the value false, so callers can tell it from a failure and
  // from a move that took place.
  auto none = apply_pending_config(work);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(read_text(work / "config.yaml"), "old");

  ASSERT_TRUE(write_config_file(work, PENDING_CONFIG_FILE, "new"));
  // Applying has to restore the mode as well, since it may run long after the write that staged
  // the file.
  fs::permissions(work, fs::perms(0755));
  auto applied = apply_pending_config(work);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(*applied);
  EXPECT_EQ(read_text(work / "config.yaml"), "new");
  EXPECT_EQ(mode_of(work), 0700U);
  EXPECT_EQ(list_dir(work), (std::vector<std::string>{"config.yaml"}));

  auto again = apply_pending_config(work);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(ConfigFiles, ApplyWithoutAnActiveFileStillMovesTheStagedOne) {
  testing::TempDir root;
  ASSERT_TRUE(write_config_file(root.path(), PENDING_CONFIG_FILE, "staged"));
  auto applied = apply_pending_config(root.path());
  ASSERT_TRUE(applied);
  EXPECT_TRUE(*applied);
  EXPECT_EQ(read_text(root.path() / "config.yaml"), "staged");
}

TEST(ConfigFiles, DiscardRemovesTheStagedFileAndCreatesNothing) {
  testing::TempDir root;
  auto work = root.path() / "missing";
  // A missing directory already has nothing staged, so this succeeds, and it must not create the
  // directory on the way.
  EXPECT_TRUE(discard_pending_config(work));
  EXPECT_FALSE(fs::exists(work));

  ASSERT_TRUE(write_config_file(root.path(), PENDING_CONFIG_FILE, "staged"));
  EXPECT_TRUE(discard_pending_config(root.path()));
  EXPECT_TRUE(list_dir(root.path()).empty());
}

// A directory (not empty) where a configuration file should be: writing,
// applying over it and discarding it fail naming that path, and leave the
// directory, the staged file and no temporary file.
TEST(ConfigFiles, ADirectoryInAFilesPlaceFailsNamingThatFile) {
  using Run = std::function<std::optional<AppError>(const fs::path&)>;
  // The three operations return different result types; this reduces each to its error, or to none
  // on success, so that one table can hold them. The lambdas in the table refer to it, so it has
  // to be declared before them and outlive them.
  auto error_of = [](const auto& result) -> std::optional<AppError> {
    if (result) return std::nullopt;
    return result.error();
  };
  struct Case {
    const char* label;
    const char* directory;              // the file the directory stands in for
    std::optional<std::string> staged;  // a pending file written first
    Run run;
    std::string message;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"write",
       "config.yaml",
       std::nullopt,
       [&](const fs::path& work) { return error_of(write_config_file(work, ACTIVE_CONFIG_FILE, "x")); },
       "Failed to write mihomo config file",
       {"config.yaml"}},
      {"apply",
       "config.yaml",
       "staged",
       [&](const fs::path& work) { return error_of(apply_pending_config(work)); },
       "Failed to apply pending mihomo config file",
       {"config.pending.yaml", "config.yaml"}},
      {"discard",
       "config.pending.yaml",
       std::nullopt,
       [&](const fs::path& work) { return error_of(discard_pending_config(work)); },
       "Failed to remove pending mihomo config file",
       {"config.pending.yaml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir root;
    // The inner directory matters most for discard: std::filesystem::remove deletes an empty
    // directory without complaint, and the expected failure would not happen.
    fs::create_directories(root.path() / c.directory / "inside");
    if (c.staged) write_text(root.path() / "config.pending.yaml", *c.staged);
    auto error = c.run(root.path());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "MIHOMO_CONFIG_WRITE_FAILED");
    EXPECT_EQ(error->message, c.message);
    ASSERT_TRUE(error->details);
    // The path must be that of the file being replaced or removed, so for apply it is config.yaml
    // and not the staged file.
    EXPECT_EQ((*error->details)["path"], util::path_to_string(root.path() / c.directory));
    EXPECT_FALSE((*error->details)["reason"].get<std::string>().empty()) << error->details->dump();
    EXPECT_EQ(list_dir(root.path()), c.left);
    if (c.staged) {
      // A failed apply keeps the staged text intact, so it can be applied again once the obstacle
      // is gone.
      EXPECT_EQ(read_text(root.path() / "config.pending.yaml"), *c.staged);
    }
  }
}

TEST(ConfigFiles, DirectoryFaults) {
  testing::TempDir root;
  write_text(root.path() / "file", "");
  // The parent is a regular file, so no directory can be created below it. This error names the
  // place under workDir, where the file errors above use path.
  auto blocked = ensure_work_dir(root.path() / "file" / "mihomo");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "MIHOMO_CONFIG_WRITE_FAILED");
  EXPECT_EQ(blocked.error().message, "Failed to create mihomo working directory");
  EXPECT_EQ((*blocked.error().details)["workDir"], util::path_to_string(root.path() / "file" / "mihomo"));

  // A write reports the directory's fault unchanged.
  auto written = write_config_file(root.path() / "file" / "mihomo", ACTIVE_CONFIG_FILE, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), blocked.error());
}

}  // namespace
}  // namespace vesk::mihomo_config
