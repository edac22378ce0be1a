/*
 * Tests the JSON store that reads and writes records in the application data directory. A write
 * puts the serialised record in a temporary file beside the target, syncs it, renames it over the
 * target and syncs the directory, so a failure before the rename leaves the old file readable. The
 * tests watch this through the replaceable file_sync and data_dir hooks of TestEnvironment and
 * through directory listings. A separate start-up step clears temporaries left by interrupted
 * writes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store.hpp"
#include "test_environment.hpp"
#include "util/fs.hpp"

namespace vesk::store {
namespace {

using testing::list_dir;
using testing::mode_of;
using testing::read_text;
using testing::TestEnvironment;
using testing::write_text;

struct Note {
  std::string text;
  std::vector<int> list;
};

// text must be present with the right type, while list may be absent. finish() reports the outcome
// of the whole chain.
bool decode(const json::Value& v, Note& out, json::Context& ctx) {
  json::RecordReader r(v, ctx, "Note");
  r.required("text", out.text).optional("list", out.list);
  return r.finish();
}

// ordered_json keeps insertion order, so text is written before list; plain json would sort them
// the other way round.
void to_json(nlohmann::ordered_json& out, const Note& n) {
  out = nlohmann::ordered_json::object();
  out["text"] = n.text;
  out["list"] = n.list;
}

TEST(StoreRead, MissingFileOrDirectoryIsNothingStored) {
  TestEnvironment t;
  auto r = read_json<Note>(t.env, "note.json");
  ASSERT_TRUE(r) << r.error();
  // Absence is a success holding an empty optional, so a caller can tell it from a file that
  // cannot be read.
  EXPECT_FALSE(r->has_value());
}

TEST(StoreRead, MalformedContentIsInvalidJsonWithPosition) {
  TestEnvironment t;
  // Covers an empty file, blanks only, text after the object, a wrong field type and a wrong
  // top-level type. The last two are valid JSON, yet they fail under the same code and also carry
  // a position.
  for (const std::string content : {"", "  \n", "{\"text\": \"a\"} x", "{\"text\": 1}", "[]"}) {
    write_text(t.file("note.json"), content);
    auto r = read_json<Note>(t.env, "note.json");
    ASSERT_FALSE(r) << content;
    EXPECT_EQ(r.error().code, "DATA_STORE_INVALID_JSON");
    EXPECT_EQ(r.error().message, "Persisted application data is not valid JSON");
    EXPECT_EQ((*r.error().details)["path"], t.file("note.json").string());
    EXPECT_NE((*r.error().details)["reason"].get<std::string>().find(" at line "), std::string::npos);
  }
}

// A directory where the file should be: a read and a write fail with the
// system's reason, and the write leaves no temporary file beside it.
TEST(StoreFile, ADirectoryInItsPlaceFailsReadAndWrite) {
  TestEnvironment t;
  std::filesystem::create_directories(t.file("note.json"));
  struct Case {
    const char* label;
    std::function<std::optional<AppError>()> run;
    std::string code, message;
  };
  const Case cases[] = {
      {"read",
       [&]() -> std::optional<AppError> {
         auto r = read_json<Note>(t.env, "note.json");
         return r ? std::nullopt : std::optional<AppError>(r.error());
       },
       "DATA_STORE_READ_FAILED", "Failed to read persisted application data"},
      {"write",
       [&]() -> std::optional<AppError> {
         auto w = write_json(t.env, "note.json", Note{"x", {}});
         return w ? std::nullopt : std::optional<AppError>(w.error());
       },
       "DATA_STORE_WRITE_FAILED", "Failed to persist application data"},
  };
  for (const auto& c : cases) {
    auto error = c.run();
    ASSERT_TRUE(error) << c.label;
    EXPECT_EQ(error->code, c.code) << c.label;
    EXPECT_EQ(error->message, c.message) << c.label;
    // On Linux, 21 is EISDIR: reading a directory gives it, and so does renaming a file onto one.
    EXPECT_EQ((*error->details)["reason"], "Is a directory (os error 21)") << c.label;
    EXPECT_EQ((*error->details)["path"], t.file("note.json").string()) << c.label;
    EXPECT_EQ(list_dir(t.data_dir), std::vector<std::string>{"note.json"}) << c.label;
  }
}

TEST(StoreWrite, CreatesSecuredDirectoryAndPrettyFile) {
  TestEnvironment t;
  ASSERT_TRUE(write_json(t.env, "note.json", Note{"hi", {1, 2}}));
  // Owner-only access for both; the directory did not exist before this write.
  EXPECT_EQ(mode_of(t.data_dir), 0700u);
  EXPECT_EQ(mode_of(t.file("note.json")), 0600u);
  EXPECT_EQ(read_text(t.file("note.json")), "{\n  \"text\": \"hi\",\n  \"list\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(list_dir(t.data_dir), std::vector<std::string>{"note.json"});
  auto back = read_json<Note>(t.env, "note.json");
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->list, (std::vector<int>{1, 2}));
}

TEST(StoreWrite, TightensAnOpenDirectoryAndIgnoresLeftoverTemporaries) {
  TestEnvironment t;
  std::filesystem::create_directories(t.data_dir);
  ::chmod(t.data_dir.c_str(), 0755);
  // Stands for a write that was cut off. Later writes must neither trip over this name nor delete
  // it.
  write_text(t.data_dir / ".note.json.7.tmp", "half a reco");
  ASSERT_TRUE(write_json(t.env, "note.json", Note{"a", {}}));
  ASSERT_TRUE(write_json(t.env, "note.json", Note{"b", {}}));
  EXPECT_EQ(mode_of(t.data_dir), 0700u);
  EXPECT_EQ(list_dir(t.data_dir), (std::vector<std::string>{".note.json.7.tmp", "note.json"}));
  EXPECT_EQ(read_text(t.data_dir / ".note.json.7.tmp"), "half a reco");
}

// The file an open descriptor names.
std::filesystem::path path_of(int fd) { return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

// A write syncs the new file, holding the whole record, before the rename
// puts it in place, and after the rename the directory that names it; a
// failed data sync fails the write and leaves the previous file.
TEST(StoreWrite, SyncsTheNewFileThenItsDirectory) {
  TestEnvironment t;
  ASSERT_TRUE(write_json(t.env, "note.json", Note{"old", {}}));
  const auto old_text = read_text(t.file("note.json"));
  struct Sync {
    std::string kind;
    std::filesystem::path path;
    std::string synced;  // what the descriptor's file holds (data syncs only)
    std::string target;  // what note.json holds at the time
  };
  std::vector<Sync> syncs;
  // Both hooks take their snapshot first and then do the real sync. Reading the target inside them
  // shows whether the rename has happened yet: old text means before it, new text after it.
  t.env.file_sync.data = [&](int fd) {
    syncs.push_back({"data", path_of(fd), read_text(path_of(fd)), read_text(t.file("note.json"))});
    return ::fdatasync(fd);
  };
  t.env.file_sync.directory = [&](int fd) {
    syncs.push_back({"directory", path_of(fd), "", read_text(t.file("note.json"))});
    return ::fsync(fd);
  };
  ASSERT_TRUE(write_json(t.env, "note.json", Note{"new", {}}));
  const auto new_text = read_text(t.file("note.json"));

  std::vector<std::string> kinds;
  for (const auto& sync : syncs) kinds.push_back(sync.kind);
  // Must be an ASSERT, since the checks below index syncs[0] and syncs[1].
  ASSERT_EQ(kinds, (std::vector<std::string>{"data", "directory"}));
  // The /proc link names the resolved path, so the expected directory is resolved too, in case
  // data_dir passes through a symbolic link.
  const auto dir = std::filesystem::canonical(t.data_dir);
  EXPECT_EQ(syncs[0].path.parent_path(), dir);
  EXPECT_TRUE(syncs[0].path.filename().string().starts_with(".note.json.")) << syncs[0].path;
  EXPECT_EQ(syncs[0].synced, new_text) << "the data sync came before the whole record was written";
  EXPECT_EQ(syncs[0].target, old_text) << "the data sync came after the rename";
  EXPECT_EQ(syncs[1].path, dir);
  EXPECT_EQ(syncs[1].target, new_text) << "the directory sync came before the rename";

  // Fails the way the system call does, with -1 and errno, which the store turns into the reason
  // text.
  t.env.file_sync.data = [](int) {
    errno = EIO;
    return -1;
  };
  auto failed = write_json(t.env, "note.json", Note{"lost", {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "DATA_STORE_WRITE_FAILED");
  EXPECT_EQ((*failed.error().details)["reason"], "Input/output error (os error 5)");
  EXPECT_EQ(read_text(t.file("note.json")), new_text);
  // The failed write removes its own temporary file.
  EXPECT_EQ(list_dir(t.data_dir), std::vector<std::string>{"note.json"});
}

TEST(StoreStartUp, RemovesOnlyTheStoresOwnLeftoverTemporaries) {
  TestEnvironment t;
  std::filesystem::create_directories(t.data_dir);
  // Names the step removes: a dot, one of the store's file names, a dot, digits, then .tmp. The
  // first number is the largest unsigned 64-bit value, 2^64 - 1.
  const std::vector<std::string> leftovers = {".config.json.18446744073709551615.tmp", ".settings.json.7.tmp",
                                              ".account-cache.json.42.tmp"};
  // Near misses that must stay: no number, a letter in the number, an empty number, a file name
  // the step does not know, the real file, a missing leading dot, and text after .tmp.
  const std::vector<std::string> kept = {".config.json.tmp",        ".config.json.12x.tmp", ".config.json..tmp",
                                         ".note.json.7.tmp",        "config.json",          "config.json.7.tmp",
                                         ".settings.json.7.tmp.bak"};
  for (const auto& name : leftovers) write_text(t.data_dir / name, R"({"accountKey": "secret-key"})");
  for (const auto& name : kept) write_text(t.data_dir / name, "other");
  std::filesystem::create_directories(t.data_dir / "mihomo");
  remove_leftover_temporaries(t.env);
  // Expected in byte order, where '.' comes before '1' and '1' before 't'.
  EXPECT_EQ(
      list_dir(t.data_dir),
      (std::vector<std::string>{".config.json..tmp", ".config.json.12x.tmp", ".config.json.tmp", ".note.json.7.tmp",
                                ".settings.json.7.tmp.bak", "config.json", "config.json.7.tmp", "mihomo"}));
  EXPECT_EQ(read_text(t.data_dir / "config.json"), "other");
}

TEST(StoreStartUp, AMissingDataDirectoryIsNoFault) {
  TestEnvironment t;
  remove_leftover_temporaries(t.env);
  EXPECT_FALSE(std::filesystem::exists(t.data_dir));
}

TEST(StoreWrite, TemporaryNamesFollowTheTarget) {
  // The temporary sits in the target's own directory because rename only works within one file
  // system.
  EXPECT_EQ(util::temporary_path_for("/d/settings.json", 42), std::filesystem::path("/d/.settings.json.42.tmp"));
}

TEST(StoreWrite, UnserializableRecordLeavesThePreviousFile) {
  TestEnvironment t;
  ASSERT_TRUE(write_json(t.env, "note.json", Note{"kept", {}}));
  auto before = read_text(t.file("note.json"));
  // The lone byte 0xff is not valid UTF-8, which the JSON library refuses to dump by default. The
  // fault must show before the target is replaced.
  auto w = write_json(t.env, "note.json", Note{"\xff", {}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "DATA_STORE_SERIALIZE_FAILED");
  EXPECT_EQ(w.error().message, "Failed to serialize application data");
  EXPECT_EQ(read_text(t.file("note.json")), before);
  EXPECT_EQ(list_dir(t.data_dir), std::vector<std::string>{"note.json"});
}

TEST(StoreWrite, DirectoryFaults) {
  TestEnvironment t;
  // A plain file at the data directory's path makes creating the directory fail.
  write_text(t.root.path() / "data", "a file where the directory should be");
  auto w = write_json(t.env, "note.json", Note{"x", {}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "Failed to create the application data directory");
  EXPECT_EQ((*w.error().details)["path"], t.data_dir.string());

  // An empty directory joined with note.json is just note.json, whose parent path is empty. The
  // details then hold the path and no reason.
  t.env.data_dir = []() -> Expected<std::filesystem::path, std::string> { return std::filesystem::path(); };
  w = write_json(t.env, "note.json", Note{"x", {}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "DATA_STORE_WRITE_FAILED");
  EXPECT_EQ(w.error().message, "Persisted application data path has no parent directory");
  EXPECT_EQ(*w.error().details, nlohmann::json({{"path", "note.json"}}));
}

TEST(StorePath, UnresolvableDataDirectory) {
  TestEnvironment t;
  // In this Expected the string is the error side and the path the value side, so returning a
  // string reports failure. Reads and writes both stop there.
  t.env.data_dir = []() -> Expected<std::filesystem::path, std::string> { return std::string("no home"); };
  auto r = read_json<Note>(t.env, "note.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error("APP_DATA_DIR_UNAVAILABLE", "Failed to resolve the application data directory",
                                 nlohmann::json{{"reason", "no home"}}));
  EXPECT_FALSE(write_json(t.env, "note.json", Note{}));
}

}  // namespace
}  // namespace vesk::store
