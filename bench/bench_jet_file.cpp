/*
 * Reuses the file at the path when there is one; otherwise a forked child builds it and reports
 * success only through its exit code.
 */
#include "bench_jet_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/jet_read/jet_file_builder.h"

namespace tivora::bench {

namespace {

bool buildFile(const std::string& path) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool ok = jet::testing::writeFile(path, jet::testing::buildDatabase({jet::testing::sourceTable(100000)}));
    // _exit skips the exit handlers and stdio flushing, so text still buffered from the parent,
    // such as the "building" line, is not printed twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool prepareBenchJetFile(const char* bench, const std::string& path, const std::string& table) {
  if (!std::filesystem::exists(path)) {
    std::printf("building %s (100,000 rows)...\n", path.c_str());
    if (!buildFile(path)) {
      std::fprintf(stderr, "%s: cannot build %s\n", bench, path.c_str());
      return false;
    }
  }
  std::printf("file: %s (%.1f MB), table %s\n", path.c_str(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6, table.c_str());
  return true;
}

}  // namespace tivora::bench
