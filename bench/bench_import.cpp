// Prints figures for the import runs on 100,000 rows.
//   bench_import [WORK_DIR, "" for a temporary one]
// Goals: the text run (parse, append, reload) within 2x the engine's own
// appends of the same rows (as `tivora-cli db append` does them, committed
// every 1,000 rows) plus one reload, peak memory under 200 MB; the .KVB run
// within 3x a bare read plus append of the same rows.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_import_sink.h"
#include "common/gbk.h"
#include "import/import_run.h"
#include "import/source_text.h"
#include "store/db_connection.h"
#include "store/jet/database.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "timed_run.h"

using namespace tivora;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100000;

// The text is GBK with CRLF line ends, and the running number makes each name and address
// different, while the addresses share 97 hosts: row 100 is on stream3.
std::string listText() {
  std::string text;
  for (int i = 0; i < kRows; ++i) {
    text += gbkFromUtf8("频道") + std::to_string(i) + ",http://stream" + std::to_string(i % 97) +
            ".example.cn/live/" + std::to_string(i) + ".m3u8?token=abcdef0123456789\r\n";
    // A heading follows rows 0, 50, 100 and so on, 2,000 in all. The check after the run expects
    // exactly kRows imported, so a heading taken in as a source would fail the bench.
    if (i % 50 == 0) text += gbkFromUtf8("分类,#genre#\r\n");
  }
  return text;
}

// On Linux ru_maxrss counts kilobytes and is the highest value the process has reached so far. It
// never falls when memory is freed, so where it is called decides what it covers.
long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1]) : fs::temp_directory_path() / "tivora-bench-import";
  fs::create_directories(dir);
  const std::string text = listText();

  // The text run first, so the peak memory is its own.
  const std::string runPath = (dir / "run.mdb").string();
  writeStoreTemplate(runPath);
  double runTime = 0;
  {
    DbConnection store;
    store.OpenAccessFile(runPath);
    bench::BenchImportSink sink(&store);
    ImportOutcome outcome;
    runTime = seconds([&] { outcome = runTextImport(store, text, sink); });
    store.Close();
    // sink.loaded is set by the reload inside the timed run. Comparing it as well makes sure that
    // the time includes reading back all the rows, not just storing them.
    if (!outcome.status || outcome.imported != kRows || sink.loaded != kRows) {
      std::fprintf(stderr, "text run failed: %lld rows\n", outcome.imported);
      return 1;
    }
  }
  // Read before the pairs below are collected, since they and the later runs could raise the mark.
  const long runPeak = peakKb();

  // The engine's own appends of the same rows plus one reload.
  std::vector<SourcePair> pairs;
  // Collected before the clock starts, so the baseline holds no parsing, while the run's own time
  // does. Lines that give no pair are skipped.
  splitSourceLines(text, [&](std::string_view line) {
    if (auto p = parseSourceLine(line)) pairs.push_back(std::move(*p));
  });
  const std::string barePath = (dir / "bare.mdb").string();
  const double bareTime = seconds([&] {
    jet::writeStoreTemplate(barePath);
    std::unique_ptr<jet::Database> db;
    jet::Database::open(barePath, jet::OpenMode::ReadWrite, &db);
    std::unique_ptr<jet::TableWriter> w;
    jet::TableWriter::open(*db, jet::kSourceTableName, &w);
    const std::u16string time = utf16FromUtf8("2026年12月16日9时12分5秒");
    int n = 0;
    for (const SourcePair& p : pairs) {
      std::vector<jet::Value> v = {jet::Value(), utf16FromGbk(p.name), utf16FromGbk(p.address), time, jet::Value()};
      std::int64_t id = 0;
      w->insert(v, &id);
      // n is raised before the test, so commits fall after rows 1,000, 2,000 and so on. The commit
      // after the loop is for a remainder: 2,500 pairs would leave 500 to it.
      if (++n % 1000 == 0) w->commit();
    }
    w->commit();
    // The writer was opened on *db, so it goes first. The database is then closed before
    // DbConnection opens the same file for the reload.
    w.reset();
    db->close();
    DbConnection c;
    c.OpenAccessFile(barePath);
    bench::BenchImportSink reload(&c);
    // The sink ignores the list it is handed and reads all records through c, so an empty one
    // gives the full reload.
    reload.textRowsStored({});
    c.Close();
  });
  std::printf("text import of %d lines: run %.3f s, engine appends + reload %.3f s, ratio %.2f (goal <= 2); "
              "peak memory %.1f MB (goal < 200)\n",
              kRows, runTime, bareTime, runTime / bareTime, runPeak / 1024.0);

  // The .KVB run against a bare read plus append.
  const std::string kvb = (dir / "x.KVB").string();
  writeStoreTemplate(kvb);
  {
    DbConnection c;
    c.OpenAccessFile(kvb);
    std::vector<NewSource> records;
    for (const SourcePair& p : pairs) records.push_back({p.name, p.address, gbkFromUtf8("2015年11月6日9时"), gbkFromUtf8("有效")});
    SourceRepository(c).appendBatch(records);
    c.Close();
  }
  // Starts far above any real time, so the first round always replaces it and the faster of the
  // two rounds is kept.
  double kvbRun = 1e30, kvbBare = 1e30;
  for (int round = 0; round < 2; ++round) {
    const std::string a = (dir / "kvb-run.mdb").string();
    writeStoreTemplate(a);
    DbConnection store, exchange;
    store.OpenAccessFile(a);
    // Without a store the sink returns at once from textRowsStored, so no reload is timed here and
    // only the imported count can be checked.
    bench::BenchImportSink sink;
    ImportOutcome outcome;
    kvbRun = std::min(kvbRun, seconds([&] { outcome = runKavoImport(store, exchange, kvb, sink); }));
    store.Close();
    if (!outcome.status || outcome.imported != kRows) {
      std::fprintf(stderr, ".KVB run failed\n");
      return 1;
    }
    const std::string b = (dir / "kvb-bare.mdb").string();
    writeStoreTemplate(b);
    DbConnection store2, exchange2;
    store2.OpenAccessFile(b);
    kvbBare = std::min(kvbBare, seconds([&] {
      std::vector<SourceRecord> records;
      SourceRepository::readExchangeFile(exchange2, kvb, &records);
      std::vector<NewSource> copies;
      copies.reserve(records.size());
      // The strings are moved, as records is not used again, which keeps text copying out of the
      // baseline.
      for (SourceRecord& r : records) copies.push_back({std::move(r.name), std::move(r.address), std::move(r.time), std::move(r.verdict)});
      SourceRepository(store2).appendBatch(copies);
    }));
    store2.Close();
  }
  std::printf(".KVB import of %d rows: run %.3f s, bare read + append %.3f s, ratio %.2f (goal <= 3)\n", kRows,
              kvbRun, kvbBare, kvbRun / kvbBare);
  // The same test that chose the directory: one named by the caller keeps its files.
  if (argc <= 1 || argv[1][0] == '\0') fs::remove_all(dir);
  return 0;
}
