#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "crash_records.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "temp_dir.hpp"

namespace vesk::testing {
namespace {

// Starts the writer and waits until it is about to write.
pid_t start_writer(const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(VESK_STORE_CRASH_WRITER, VESK_STORE_CRASH_WRITER, dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  ::close(fds[0]);
  return pid;
}

TEST(StoreCrash, AKilledWriterLeavesOneWholeRecord) {
  TempDir root;
  auto dir = root.path() / "data";
  Environment env;
  env.data_dir = [dir]() -> Expected<std::filesystem::path, std::string> { return dir; };

  std::vector<settings::UserSettings> written;
  for (std::size_t i = 0; i < CRASH_RECORD_COUNT; ++i) written.push_back(crash_record(i));

  // The store already holds a record, as it does after the first save, so a
  // kill at any moment has something to check: one that lands inside a write
  // must leave the earlier record whole, one between writes the newer one.
  // Under the sanitizers every writer takes about a second to start, so
  // those builds kill 40 times and leave the full count to the plain build.
  ASSERT_TRUE(store::write_json(env, "settings.json", crash_record(3)));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kKills = 40;
#else
  constexpr int kKills = 300;
#endif
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int k = 0; k < kKills; ++k) {
    pid_t pid = start_writer(dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself at kill " << k;

    auto back = store::read_json<settings::UserSettings>(env, "settings.json");
    ASSERT_TRUE(back) << "kill " << k << ": " << back.error();
    ASSERT_TRUE(back->has_value()) << "kill " << k << ": the stored record is gone";
    EXPECT_NE(std::find(written.begin(), written.end(), **back), written.end())
        << "kill " << k << ": " << json::to_ordered(**back).dump();
  }
}

}  // namespace
}  // namespace vesk::testing
