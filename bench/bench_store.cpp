// Prints figures for the record layer against the bare engine.
//   bench_store [WORK_DIR, "" for a temporary one] [appends|list|filters ...]   (all three by default)
// Goals: the list query through RecordCursor within 1.5x of the bare scan;
// each duplicate filter at 100k rows under 10x its time at 10k rows; 100,000
// appends through one RecordCursor within 1.5x of the engine's own appends.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/source_repository.h"
#include "store/db_connection.h"
#include "store/jet/database.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "timed_run.h"

using namespace tivora;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

double cpuSeconds(const std::function<void()>& fn) {
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  fn();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// The best of a few runs: the machine is shared, the best run is the one
// least disturbed.
double best(int runs, const std::function<void()>& fn) {
  double b = 1e30;
  for (int i = 0; i < runs; ++i) b = std::min(b, seconds(fn));
  return b;
}
double bestCpu(int runs, const std::function<void()>& fn) {
  double b = 1e30;
  for (int i = 0; i < runs; ++i) b = std::min(b, cpuSeconds(fn));
  return b;
}

struct Source {
  std::string name, address, time;  // UTF-8
};

// Realistic rows; `distinct` controls how many different addresses and names
// there are (the rest repeat).
std::vector<Source> makeRows(int n, int distinct) {
  static const char* const kNames[] = {"CCTV-", "湖南卫视", "浙江卫视", "东方卫视", "北京卫视", "凤凰中文", "翡翠台"};
  std::vector<Source> rows;
  rows.reserve(static_cast<std::size_t>(n));
  // Numbers are written with six digits, so that rows are the same length
  // whatever the table size and a ratio of sizes measures only row counts.
  auto six = [](int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d", v);
    return std::string(buf);
  };
  for (int i = 0; i < n; ++i) {
    const int k = i % distinct;
    rows.push_back({std::string(kNames[k % 7]) + six(k), "rtmp://live" + std::to_string(k % 97 + 100) +
                                                              ".example.cn/channel/" + six(k) + "?token=abcdef0123456789",
                     "2024-05-06 07:08:09"});
  }
  return rows;
}

bool bareAppend(const std::string& path, const std::vector<Source>& rows) {
  if (!jet::writeStoreTemplate(path).isOk()) return false;
  std::unique_ptr<jet::Database> db;
  if (!jet::Database::open(path, jet::OpenMode::ReadWrite, &db).isOk()) return false;
  std::unique_ptr<jet::TableWriter> w;
  if (!jet::TableWriter::open(*db, jet::kSourceTableName, &w).isOk()) return false;
  for (const Source& r : rows) {
    std::vector<jet::Value> v = {jet::Value(), utf16FromUtf8(r.name), utf16FromUtf8(r.address),
                                 utf16FromUtf8(r.time), jet::Value()};
    std::int64_t id = 0;
    if (!w->insert(v, &id).isOk()) return false;
  }
  if (!w->commit().isOk()) return false;
  w.reset();
  return db->close().isOk();
}

bool cursorAppend(const std::string& path, const std::vector<Source>& rows) {
  if (!jet::writeStoreTemplate(path).isOk()) return false;
  DbConnection c;
  if (!c.OpenAccessFile(path)) return false;
  const std::string name = SourceRepository::nameColumn(), address = SourceRepository::addressColumn(), time = SourceRepository::timeColumn();
  RecordCursor rs;
  if (!rs.Open(SourceRepository::tableName(), c, false)) return false;
  rs.MoveLast();
  for (const Source& r : rows) {
    rs.AddNew();
    rs.SetField(name, gbkFromUtf8(r.name));
    rs.SetField(address, gbkFromUtf8(r.address));
    rs.SetField(time, gbkFromUtf8(r.time));
  }
  const bool ok = rs.Update();
  rs.Close();
  return c.Close() && ok;
}

// The two reads time only the reading: the file is opened before.
long long bareScan(jet::Table& t) {
  long long n = 0, bytes = 0;
  t.scan([&](const jet::Row& row) {
    ++n;
    for (const auto& v : row.values)
      if (auto* s = std::get_if<std::u16string>(&v)) bytes += static_cast<long long>(s->size());
    return true;
  });
  return bytes > 0 ? n : -1;
}

long long cursorList(DbConnection& c) {
  const std::string cols[] = {"ID", SourceRepository::nameColumn(), SourceRepository::addressColumn(), SourceRepository::timeColumn(),
                              SourceRepository::verdictColumn()};
  RecordCursor rs;
  rs.Close();
  rs.Open("select * from " + SourceRepository::tableName() + " order by ID desc", c, true);
  const long long n = rs.RecordCount();
  long long bytes = 0;
  rs.MoveLast();
  for (long long i = 0; i < n; ++i) {
    for (const auto& col : cols) bytes += static_cast<long long>(rs.GetField(col).asText().size());
    rs.MovePrevious();
  }
  rs.Close();
  return bytes > 0 ? n : -1;
}

double runFilter(const std::string& path, StoreStatus (SourceRepository::*filter)()) {
  DbConnection c;
  if (!c.OpenAccessFile(path)) return -1;
  double t = seconds([&] {
    SourceRepository repository(c);
    (repository.*filter)();
  });
  c.Close();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 && argv[1][0] ? fs::path(argv[1]) : fs::temp_directory_path() / "tivora-bench-store";
  fs::create_directories(dir);
  const std::string bare = (dir / "bare.mdb").string(), viaCursor = (dir / "cursor.mdb").string();
  const int kRows = 100000;

  std::vector<std::string> parts(argv + std::min(argc, 2), argv + argc);
  if (parts.empty()) parts = {"appends", "list", "filters"};
  auto wanted = [&](const char* part) { return std::find(parts.begin(), parts.end(), part) != parts.end(); };

  const auto rows = makeRows(kRows, kRows);
  if (wanted("appends")) {
    double tBare = best(2, [&] {
      if (!bareAppend(bare, rows)) std::printf("bare append failed\n");
    });
    double tCursor = best(2, [&] {
      if (!cursorAppend(viaCursor, rows)) std::printf("cursor append failed\n");
    });
    std::printf("appends of %d rows: engine %.3f s, one RecordCursor %.3f s, ratio %.2f (goal <= 1.5)\n", kRows, tBare,
                tCursor, tCursor / tBare);
  } else if (wanted("list")) {
    cursorAppend(viaCursor, rows);
  }

  long long n1 = 0, n2 = 0;
  if (wanted("list")) {
    std::unique_ptr<jet::Database> db;
    std::unique_ptr<jet::Table> table;
    DbConnection c;
    if (!jet::Database::open(viaCursor, jet::OpenMode::ReadOnly, &db).isOk() ||
        !db->openTable(jet::kSourceTableName, &table).isOk() || !c.OpenAccessFile(viaCursor)) {
      std::printf("cannot open %s\n", viaCursor.c_str());
      return 2;
    }
    bareScan(*table);  // warm the file cache
    const double tScan = best(5, [&] { n1 = bareScan(*table); });
    const double tList = best(5, [&] { n2 = cursorList(c); });
    std::printf("list query of %lld rows: bare scan %.3f s, RecordCursor read %.3f s (%lld rows), ratio %.2f (goal <= 1.5)\n",
                n1, tScan, tList, n2, tList / tScan);
    // Processor time: what the reads cost without the waits of a busy machine.
    const double cScan = bestCpu(5, [&] { bareScan(*table); });
    const double cList = bestCpu(5, [&] { cursorList(c); });
    std::printf("list query, processor time: bare scan %.3f s, RecordCursor read %.3f s, ratio %.2f\n", cScan, cList,
                cList / cScan);
  }

  // Duplicate filters: half the rows repeat an earlier address and name.
  const struct {
    const char* name;
    StoreStatus (SourceRepository::*run)();
  } kFilters[] = {
      {"address filter", &SourceRepository::deleteDuplicateAddresses},
      {"name filter", &SourceRepository::deleteDuplicateNames},
  };
  const std::string small = (dir / "small.mdb").string(), large = (dir / "large.mdb").string(),
                    work = (dir / "work.mdb").string();
  if (wanted("filters")) {
    bareAppend(small, makeRows(kRows / 10, kRows / 20));
    bareAppend(large, makeRows(kRows, kRows / 2));
  }
  // The best of five runs, each on a fresh copy; the two sizes take turns so
  // that both see the same spells of a busy machine.
  for (const auto& f : kFilters) {
    if (!wanted("filters")) break;
    double t10 = 1e30, t100 = 1e30;
    for (int i = 0; i < 5; ++i) {
      fs::copy_file(small, work, fs::copy_options::overwrite_existing);
      t10 = std::min(t10, runFilter(work, f.run));
      fs::copy_file(large, work, fs::copy_options::overwrite_existing);
      t100 = std::min(t100, runFilter(work, f.run));
    }
    std::printf("%s: 10k rows %.3f s, 100k rows %.3f s, ratio %.2f (goal < 10)\n", f.name, t10, t100, t100 / t10);
  }
  fs::remove_all(dir);
  return 0;
}
