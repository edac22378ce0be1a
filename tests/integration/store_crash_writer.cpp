// Rewrites one store file forever, cycling through a fixed set of records,
// until it is killed. Used to check that a kill at any moment leaves the
// store holding one whole record.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crash_records.hpp"
#include "store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  vesk::Environment env;
  std::filesystem::path dir = argv[1];
  env.data_dir = [dir]() -> vesk::Expected<std::filesystem::path, std::string> { return dir; };
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (std::size_t i = 0;; ++i) {
    auto written = vesk::store::write_json(env, "settings.json", vesk::testing::crash_record(i));
    if (!written) {
      std::fprintf(stderr, "write failed: %s\n", vesk::state::debug_string(written.error()).c_str());
      return 1;
    }
  }
}
