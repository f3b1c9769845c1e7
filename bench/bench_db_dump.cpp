// Usage: bench_db_dump [FILE [TABLE]]
// Times `tivora-cli db dump FILE TABLE` and `mdb-export FILE TABLE`, both
// writing to /dev/null, best of five runs each, and prints both and their
// ratio (goal: ours at most half). FILE defaults to
// /tmp/tivora_bench_jet_100k.mdb, built first (100,000 rows, a tenth of them
// with memos over 4 KB) when it does not exist.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/source_repository.h"
#include "tests/jet_read/jet_file_builder.h"

extern char** environ;

using namespace tivora;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool buildFile(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = jet::testing::writeFile(path, jet::testing::buildDatabase({jet::testing::sourceTable(100000)}));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds `argv` took with its output thrown away; negative on failure.
double timeRun(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const double start = now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return now() - start;
}

double best(const std::vector<std::string>& argv, int runs) {
  double fastest = -1;
  for (int i = 0; i < runs; ++i) {
    const double t = timeRun(argv);
    if (t < 0) return -1;
    if (fastest < 0 || t < fastest) fastest = t;
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/tivora_bench_jet_100k.mdb";
  const std::string table = argc > 2 ? argv[2] : utf8FromGbk(SourceRepository::tableName());
  if (!std::filesystem::exists(path)) {
    std::printf("building %s (100,000 rows)...\n", path.c_str());
    if (!buildFile(path)) {
      std::fprintf(stderr, "bench_db_dump: cannot build %s\n", path.c_str());
      return 2;
    }
  }
  std::printf("file: %s (%.1f MB), table %s\n", path.c_str(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6, table.c_str());
  const double ours = best({TIVORA_CLI, "db", "dump", path, table}, 5);
  const double theirs = best({"mdb-export", path, table}, 5);
  if (ours < 0) {
    std::fprintf(stderr, "bench_db_dump: tivora-cli db dump failed\n");
    return 2;
  }
  std::printf("tivora-cli db dump: %8.3f s  (best of 5, output to /dev/null)\n", ours);
  if (theirs < 0) {
    std::printf("mdb-export:         not available\n");
    return 0;
  }
  std::printf("mdb-export:         %8.3f s  (best of 5, output to /dev/null)\n", theirs);
  std::printf("ratio ours/theirs:  %8.3f    (goal: at most 0.5)\n", ours / theirs);
  return 0;
}
