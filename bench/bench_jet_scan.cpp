// Usage: bench_jet_scan [FILE [TABLE]]
// Times a full scan of TABLE (default the source table) in FILE (default
// /tmp/tivora_bench_jet_100k.mdb, as bench_jet_write leaves it; when the
// file does not exist, a 100,000-row one is built first in a child process,
// a tenth of its rows with memos over 4 KB) and `mdb-export` on the same
// table, and prints both, their ratio (goal: ours at most half) and the
// peak memory of this process, which stays flat because rows are streamed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_jet_file.h"
#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/source_repository.h"
#include "timed_run.h"

using namespace tivora;
using namespace tivora::jet;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct ScanResult {
  bool ok = false;
  std::size_t rows = 0;
  std::size_t textBytes = 0;
  double seconds = 0;
};

ScanResult scanOnce(const std::string& path, const std::u16string& tableName) {
  ScanResult r;
  const double start = now();
  std::unique_ptr<Database> db;
  std::unique_ptr<Table> table;
  Status s = Database::open(path, OpenMode::ReadOnly, &db);
  if (s.isOk()) s = db->openTable(tableName, &table);
  if (s.isOk()) {
    s = table->scan([&](const Row& row) {
      ++r.rows;
      for (const Value& v : row.values) {
        if (const auto* t = std::get_if<std::u16string>(&v)) r.textBytes += t->size();
      }
      return true;
    });
  }
  r.seconds = now() - start;
  r.ok = s.isOk();
  if (!s.isOk()) std::fprintf(stderr, "scan failed: %s\n", s.toString().c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : bench::kBenchJetFile;
  const std::string table = argc > 2 ? argv[2] : utf8FromGbk(SourceRepository::tableName());
  if (!bench::prepareBenchJetFile("bench_jet_scan", path, table)) return 2;
  const long rssBefore = peakRssKb();
  ScanResult best;
  for (int run = 0; run < 3; ++run) {
    ScanResult r = scanOnce(path, utf16FromUtf8(table));
    if (!r.ok) return 2;
    if (run == 0 || r.seconds < best.seconds) best = r;
  }
  const long rssAfter = peakRssKb();
  double theirs = -1;
  for (int run = 0; run < 2; ++run) {
    const double t = bench::timedRun({"mdb-export", path, table});
    if (t > 0 && (theirs < 0 || t < theirs)) theirs = t;
  }
  std::printf("our full scan:      %8.3f s  (%zu rows, %.1f M text units, best of 3)\n", best.seconds, best.rows,
              static_cast<double>(best.textBytes) / 1e6);
  if (theirs > 0) {
    std::printf("mdb-export:         %8.3f s  (best of 2, output to /dev/null)\n", theirs);
    std::printf("ratio ours/theirs:  %8.3f    (goal: at most 0.5)\n", best.seconds / theirs);
  } else {
    std::printf("mdb-export:         not available\n");
  }
  std::printf("peak RSS: %ld KB before the scans, %ld KB after (file %.0f KB)\n", rssBefore, rssAfter,
              static_cast<double>(std::filesystem::file_size(path)) / 1024.0);
  return 0;
}
