// Usage: bench_jet_write [FILE]
// Writes a 100,000-row source table file to FILE (default
// /tmp/tivora_bench_jet_100k.mdb): realistic Chinese names and stream
// addresses, a tenth of the rows with a memo over 4 KB. Prints the time to
// append the rows (goal: under 2 s) and to delete 10,000 of them by ID
// through the primary key (on a copy, so FILE keeps all 100,000 rows).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"

using namespace tivora;
using namespace tivora::jet;

namespace {

constexpr int kRows = 100000;
constexpr int kDeletes = 10000;
constexpr int kCommitEvery = 10000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Ends with 2 for a step that failed, apart from the 1 that main returns for integrity faults.
// std::exit does not destroy main's locals, so an open database is not closed on this path.
[[noreturn]] void die(const char* what, const Status& s) {
  std::fprintf(stderr, "bench_jet_write: %s: %s\n", what, s.toString().c_str());
  std::exit(2);
}

// A row depends only on i and the generator's state, so with the fixed seed in main and calls in
// rising order of i, each run of the same build writes the same rows.
std::vector<Value> sourceRow(int i, std::mt19937& rng) {
  static const char* const kChannels[] = {
      "CCTV-1 综合", "CCTV-5 体育", "CCTV-13 新闻", "湖南卫视", "浙江卫视", "东方卫视", "江苏卫视",
      "北京卫视",    "广东卫视",    "深圳卫视",     "凤凰中文", "翡翠台",   "东森新闻", "山东卫视"};
  static const char* const kHosts[] = {"39.134.24.162", "live.example.cn", "113.64.94.233", "cdn.tvstream.net",
                                       "180.97.123.18"};
  std::uniform_int_distribution<int> pick(0, 1 << 30);
  std::string name = std::string(kChannels[pick(rng) % std::size(kChannels)]) + " 高清" + std::to_string(i % 97);
  std::string address = "http://" + std::string(kHosts[pick(rng) % std::size(kHosts)]) + ":" +
                        std::to_string(8000 + pick(rng) % 1000) + "/PLTV/88888888/224/" +
                        std::to_string(3221225000 + i) + "/index.m3u8";
  // One row in ten. The address is ASCII, so 2,100 characters take 4,200 bytes as UTF-16, which
  // passes 4,096.
  if (i % 10 == 0) {
    // Some lists carry long signed addresses: over 4 KB stored (text this
    // long is stored as plain UTF-16).
    address += "?token=";
    while (address.size() < 2100) address += std::to_string(pick(rng));
  }
  // v[0] stays empty because the ID is assigned on insert, and v[4], the verdict, stays empty for
  // two rows in three.
  std::vector<Value> v(5);
  v[1] = utf16FromUtf8(name);
  v[2] = utf16FromUtf8(address);
  // Adding 10 keeps both parts at two digits without padding: minutes run from 10 to 59, seconds
  // from 10 to 58. Row 149 gets 10:59:12.
  v[3] = utf16FromUtf8("2026-12-15 10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49));
  if (i % 3 == 0) v[4] = utf16FromUtf8("有效 1920x1080 " + std::to_string(pick(rng) % 900) + "ms");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/tivora_bench_jet_100k.mdb";
  Status s = writeStoreTemplate(path);
  if (!s.isOk()) die("create", s);

  // Rows are built before the clock starts; the figure is the engine's.
  std::mt19937 rng(7);
  std::vector<std::vector<Value>> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) rows.push_back(sourceRow(i, rng));

  auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<Database> db;
    if (!(s = Database::open(path, OpenMode::ReadWrite, &db)).isOk()) die("open", s);
    std::unique_ptr<TableWriter> w;
    if (!(s = TableWriter::open(*db, kSourceTableName, &w)).isOk()) die("table", s);
    for (int i = 0; i < kRows; ++i) {
      std::int64_t id = 0;
      if (!(s = w->insert(rows[i], &id)).isOk()) die("insert", s);
      // The && keeps commit from running except on every 10,000th row, first at i = 9,999.
      if ((i + 1) % kCommitEvery == 0 && !(s = w->commit()).isOk()) die("commit", s);
    }
    if (!(s = w->commit()).isOk()) die("commit", s);
    if (!(s = db->close()).isOk()) die("close", s);
  }
  // Taken after the block ends, so the last commit, the close and the destructors count as append
  // time.
  const double appendSeconds = seconds(start);
  rows.clear();
  std::printf("append %d rows (commit every %d): %.3f s (%.0f rows/s; goal under 2 s)\n", kRows, kCommitEvery,
              appendSeconds, kRows / appendSeconds);
  std::printf("file: %s, %.1f MB\n", path.c_str(), double(std::filesystem::file_size(path)) / (1024.0 * 1024.0));

  const std::string copy = path + ".deleted.mdb";
  // Overwriting lets a copy left by a run that ended early be replaced. The copying stays outside
  // both clocks.
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  std::vector<std::int64_t> ids(kRows);
  // Relies on the IDs being numbered from 1 upward in a fresh file.
  for (int i = 0; i < kRows; ++i) ids[i] = i + 1;
  std::shuffle(ids.begin(), ids.end(), rng);
  // Shuffling the full list and cutting it gives 10,000 different IDs. Drawing them one by one
  // could repeat an ID whose row is already gone, and the lookup would fail.
  ids.resize(kDeletes);
  start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<Database> db;
    if (!(s = Database::open(copy, OpenMode::ReadWrite, &db)).isOk()) die("open copy", s);
    std::unique_ptr<TableWriter> w;
    if (!(s = TableWriter::open(*db, kSourceTableName, &w)).isOk()) die("table", s);
    for (std::int64_t id : ids) {
      RowId at;
      if (!(s = w->findById(id, &at)).isOk()) die("find", s);
      if (!(s = w->remove(at)).isOk()) die("remove", s);
    }
    // One commit covers all 10,000 removals, unlike the append.
    if (!(s = w->commit()).isOk()) die("commit", s);
    if (!(s = db->close()).isOk()) die("close", s);
  }
  const double deleteSeconds = seconds(start);
  std::printf("delete %d random rows by ID through the index: %.3f s (%.0f rows/s)\n", kDeletes, deleteSeconds,
              kDeletes / deleteSeconds);

  start = std::chrono::steady_clock::now();
  std::unique_ptr<Database> db;
  // Opened anew and read-only, so the check works from the file and not from state kept by the
  // writer.
  if (!(s = Database::open(copy, OpenMode::ReadOnly, &db)).isOk()) die("reopen", s);
  IntegrityReport report;
  // s tells whether the check could run; what it found is in report, so both have to be looked at.
  if (!(s = checkIntegrity(*db, &report)).isOk()) die("check", s);
  std::printf("integrity check of the %d remaining rows: %s, %.3f s\n", kRows - kDeletes,
              report.ok() ? "ok" : "FAULTS", seconds(start));
  for (std::size_t i = 0; i < report.faults.size() && i < 10; ++i) std::printf("  %s\n", report.faults[i].toString().c_str());
  std::filesystem::remove(copy);
  std::printf("100,000-row file left at %s\n", path.c_str());
  return report.ok() ? 0 : 1;
}
