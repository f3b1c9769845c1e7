// Usage: bench_db_dump [FILE [TABLE]]
// Times `tivora-cli db dump FILE TABLE` and `mdb-export FILE TABLE`, both
// writing to /dev/null, best of five runs each, and prints both and their
// ratio (goal: ours at most half). FILE defaults to
// /tmp/tivora_bench_jet_100k.mdb, built first (100,000 rows, a tenth of them
// with memos over 4 KB) when it does not exist.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_jet_file.h"
#include "common/gbk.h"
#include "store/source_repository.h"
#include "timed_run.h"

using namespace tivora;

namespace {

double best(const std::vector<std::string>& argv, int runs) {
  double fastest = -1;
  for (int i = 0; i < runs; ++i) {
    const double t = bench::timedRun(argv);
    if (t < 0) return -1;
    if (fastest < 0 || t < fastest) fastest = t;
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : bench::kBenchJetFile;
  const std::string table = argc > 2 ? argv[2] : utf8FromGbk(SourceRepository::tableName());
  if (!bench::prepareBenchJetFile("bench_db_dump", path, table)) return 2;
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
