// The .KVB export read back by the engine's check and the independent
// readers, its selections, its failures, and its hold on the exchange
// connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "export/kavo_export.h"
#include "import/import_run.h"
#include "store/source_store.h"
#include "store/db_connection.h"
#include "tests/export/export_test_util.h"
#include "tests/settings/temp_dir.h"
#include "tests/store/store_fixture.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using namespace exporttest;
using storetest::SourceRow;
using test::TempDir;

// Runs runKavoExport over rows held in memory and compares what lands on disk with values worked
// out from the same rows. sampleRows gives the input, and expectedRows turns the rows a file
// should hold into numbered records for the store fixture to compare. The texts here are UTF-8;
// ListRows converts them to working text before the export reads them. The sample rows carry the
// awkward cases: a comma and a line break in a name, a quote in an address, an empty time and an
// empty verdict. Each test has its own folder and exchange connection, so leftover files or an
// open connection can be blamed on that test's exports.
std::vector<Row> sampleRows() {
  return {
      {"频道1", "rtmp://x/y", "2024-01-01 08:00:00", "有效", false},
      {"新闻,台\r\n二", "http://a/b'c", "2024-01-02", "失效", true},
      {"体育", "rtsp://c/d", "", "超时", true},
      {"未检", "rtmp://g/h", "2024-01-03", "", false},
  };
}

// The rows a file should hold, IDs from 1 in row order.
std::vector<SourceRow> expectedRows(const std::vector<Row>& rows) {
  // The tick and the group are dropped here, so a match with the file says nothing about either.
  std::vector<SourceRow> out;
  long long id = 0;
  for (const Row& r : rows) out.push_back({++id, r.name, r.address, r.time, r.verdict});
  return out;
}

TEST(KvbExport, FileHoldsTakenRowsForEveryReader) {
  struct Case {
    const char* label;
    ExportFilter filter;
    std::vector<int> taken;  // indexes into sampleRows()
  };
  // IDs count the rows taken, not their places in the source. The ticked case takes indexes 1 and
  // 2, and the file must hold them as IDs 1 and 2.
  const Case cases[] = {
      {"all rows", {}, {0, 1, 2, 3}},
      {"valid rows, unchecked ones skipped", {ExportSelection::ByVerdict, g("有效")}, {0}},
      {"ticked rows", {ExportSelection::CheckedRows, {}}, {1, 2}},
      {"nothing taken: a complete empty file", {ExportSelection::ByVerdict, g("无此")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    DbConnection exchange;
    std::vector<std::string> texts;
    ListRows rows(sampleRows());
    const ExportOutcome o = runKavoExport(rows, c.filter, dir.file("a.txt"), exchange,
                                         [&](const std::string& t) { texts.push_back(t); });
    ASSERT_TRUE(o.status) << utf8FromGbk(o.status.text());
    // The extension is added after the whole name given, so a.txt becomes a.txt.KVB and not a.KVB.
    EXPECT_EQ(o.file, dir.file("a.txt.KVB"));
    EXPECT_EQ(o.rows, static_cast<long long>(c.taken.size()));
    // How many went where; an empty selection says it wrote none.
    const std::string done = c.taken.empty()
                                 ? g("Kavo格式 没有符合条件的节目源，“") + o.file + g("” 中没有导出任何节目源")
                                 : g("Kavo格式 已导出 ") + std::to_string(c.taken.size()) + g(" 条节目源到“") + o.file + g("”");
    // Comparing the whole list fixes both the order and the number of texts: one at the start, one
    // at the end, nothing between.
    EXPECT_EQ(texts, (std::vector<std::string>{g("正在导出节目源请耐心等待....."), done}));
    // The folder must hold the finished file alone; a work file left beside it would show up here.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.txt.KVB"});
    EXPECT_FALSE(exchange.IsOpen());
    std::vector<Row> want;
    for (int i : c.taken) want.push_back(sampleRows()[static_cast<std::size_t>(i)]);
    storetest::expectFileHolds(dir.file("a.txt.KVB"), expectedRows(want), c.label);
    const testsupport::CommandResult check = testsupport::runCommand({TIVORA_CLI, "db", "check", dir.file("a.txt.KVB")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}

class SilentSink final : public ImportSink {
 public:
  void status(const std::string&) override {}
  // Any message during the import fails the test, while progress texts are ignored.
  void message(const std::string& text) override { ADD_FAILURE() << utf8FromGbk(text); }
};

TEST(KvbExport, ImportedAgainGivesEqualRowsInTheSameOrderWithNewIds) {
  TempDir dir;
  DbConnection exchange;
  ListRows rows(sampleRows());
  // In a folder whose name the working text cannot hold: paths are never
  // converted on their way to the file system.
  const std::string folder = dir.file("françois-한국");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(runKavoExport(rows, {}, folder + "/trip", exchange, {}).status);

  // A store that already holds rows, so the copies need IDs of their own.
  const std::string storePath = dir.file("store.mdb");
  // The store calls take the path as working text, unlike the export and import calls, which get
  // it as UTF-8.
  ensureStoreFile(g(storePath));
  DbConnection store;
  ASSERT_TRUE(store.OpenAccessFile(g(storePath)));
  // The 0 is not the ID these rows are expected to end up with: the checks below look for the
  // first imported row at ID 3.
  const std::vector<SourceRow> earlier = {{0, "旧一", "http://o/1", {}, {}}, {0, "旧二", "http://o/2", {}, {}}};
  storetest::appendRows(store, earlier);

  SilentSink sink;
  const ImportOutcome o = runKavoImport(store, exchange, folder + "/trip.KVB", sink);
  ASSERT_TRUE(o.status) << utf8FromGbk(o.status.text());
  EXPECT_EQ(o.imported, 4);
  const std::vector<SourceRow> all = storetest::readAll(store);
  // Must stop the test on a mismatch, because the loop reads up to all[5].
  ASSERT_EQ(all.size(), 6u);
  const std::vector<SourceRow> want = expectedRows(sampleRows());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Skips the two earlier rows: i = 0 reads all[2] and expects ID 3, i = 3 reads all[5] and
    // expects ID 6.
    const SourceRow& got = all[i + 2];
    EXPECT_EQ(got.id, static_cast<long long>(i) + 3);
    EXPECT_EQ(got.name, want[i].name);
    EXPECT_EQ(got.address, want[i].address);
    // An empty text in the grid is an empty text in the file, and back.
    EXPECT_EQ(got.time.value_or(""), want[i].time.value_or(""));
    EXPECT_EQ(got.info.value_or(""), want[i].info.value_or(""));
  }
  store.Close();
}

TEST(KvbExport, ReplacesAnEarlierFileOnlyWhenComplete) {
  TempDir dir;
  DbConnection exchange;
  ListRows first(sampleRows());
  ASSERT_TRUE(runKavoExport(first, {}, dir.file("x"), exchange, {}).status);
  // One row against the earlier four, so rows surviving from the first export would be noticed.
  ListRows second({{"甲", "http://p/q", "t", "有效", false}});
  ASSERT_TRUE(runKavoExport(second, {}, dir.file("x"), exchange, {}).status);
  storetest::expectFileHolds(dir.file("x.KVB"), expectedRows({{"甲", "http://p/q", "t", "有效", false}}), "second");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.KVB"});
}

TEST(KvbExport, FailureIsReportedAndLeavesNoPartialFile) {
  struct Fault {
    const char* label;
    const char* path;
    // Path to lock during the export; empty when the fault needs no lock.
    const char* guard;
  };
  const Fault faults[] = {
      {"missing folder", "no-such-folder/list", ""},
      {"folder that cannot be written", "locked/list", "locked"},
      {"file that cannot be replaced", "held/list", "held/list.KVB"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.label);
    TempDir dir;
    // Both folders and both earlier files exist in every case, so the ones a fault does not touch
    // are checked for damage too.
    std::filesystem::create_directory(dir.file("locked"));
    std::filesystem::create_directory(dir.file("held"));
    const std::string earlier = "earlier export";
    writeFile(dir.file("locked/list.KVB"), earlier);
    writeFile(dir.file("held/list.KVB"), earlier);
    const std::string guard = *f.guard ? dir.file(f.guard) : std::string();
    // GTEST_SKIP returns from the whole test, so the faults after this one are not tried either.
    if (!guard.empty() && !forbidWrites(guard)) GTEST_SKIP() << "cannot make a path unwritable here";

    DbConnection exchange;
    std::vector<std::string> texts;
    ListRows rows(sampleRows());
    const ExportOutcome o = runKavoExport(rows, {}, dir.file(f.path), exchange,
                                         [&](const std::string& t) { texts.push_back(t); });
    // Undone before the checks, since a failing ASSERT returns at once and would leave the path
    // locked.
    if (!guard.empty()) allowWrites(guard);

    EXPECT_FALSE(o.status);
    ASSERT_EQ(texts.size(), 2u);
    // rfind from position 0 is a starts-with test; the error detail after the prefix is left open.
    EXPECT_EQ(texts[1].rfind(g("小Kavo格式 节目源导出失败！错误信息:"), 0), 0u) << utf8FromGbk(texts[1]);
    EXPECT_EQ(slurp(dir.file("locked/list.KVB")), earlier);
    EXPECT_EQ(slurp(dir.file("held/list.KVB")), earlier);
    EXPECT_EQ(namesIn(dir.file("held")), std::vector<std::string>{"list.KVB"});
    EXPECT_EQ(namesIn(dir.file("locked")), std::vector<std::string>{"list.KVB"});
    EXPECT_FALSE(exchange.IsOpen());
  }
}

TEST(KvbExport, StopRequestRemovesTheWorkFile) {
  TempDir dir;
  DbConnection exchange;
  std::vector<Row> many(3000, Row{"名", "http://a/b", "t", "", false});
  ListRows rows(many);
  int asked = 0;
  // Answers false the first time and true from the second, so the export gets past its first check
  // and has to ask again before it is done with the 3000 rows.
  const ExportOutcome o = runKavoExport(rows, {}, dir.file("s"), exchange, {}, [&] { return ++asked > 1; });
  EXPECT_FALSE(o.status);
  // Neither a work file nor a finished s.KVB may remain.
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(KvbExport, WaitsWhileAnotherJobHoldsTheExchangeConnection) {
  TempDir dir;
  DbConnection exchange;
  std::atomic<bool> finished{false};
  // Declared outside the block so that it can be joined after the job inside has ended.
  std::thread worker;
  {
    ConnectionJob other(exchange);
    worker = std::thread([&] {
      ListRows rows(sampleRows());
      EXPECT_TRUE(runKavoExport(rows, {}, dir.file("w"), exchange, {}).status);
      finished.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the program.
    EXPECT_FALSE(finished.load());
  }
  // The join has to come after the block. Inside it, the worker would wait for the connection
  // while this thread waited for the worker. It also keeps dir, exchange and finished alive for as
  // long as the worker uses them by reference.
  worker.join();
  EXPECT_TRUE(finished.load());
  storetest::expectFileHolds(dir.file("w.KVB"), expectedRows(sampleRows()), "after the wait");
}

}  // namespace
}  // namespace tivora
