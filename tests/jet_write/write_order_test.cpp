// A commit cut off after any number of page writes (the process died)
// leaves a file that opens and reads, keeps every row the cut-off batch did
// not touch, and takes new rows without reusing numbers or pages.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "tests/jet_write/source_table_fixture.h"

namespace tivora::jet::testing {
namespace {

// A file in memory whose writes stop reaching it after `budget` calls, as
// when the writing process is killed.
class CutOffFile final : public File {
 public:
  CutOffFile(std::vector<std::uint8_t>& bytes, long budget) : bytes_(bytes), budget_(budget) {}
  Status read(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (offset + size > bytes_.size()) return Status::ioError("short read");
    std::copy_n(bytes_.begin() + std::ptrdiff_t(offset), size, static_cast<std::uint8_t*>(buffer));
    return Status::ok();
  }
  Status write(std::uint64_t offset, const void* data, std::size_t size) override {
    ++writes_;
    if (budget_ >= 0 && writes_ > budget_) return Status::ok();
    if (offset + size > bytes_.size()) bytes_.resize(offset + size);
    std::copy_n(static_cast<const std::uint8_t*>(data), size, bytes_.begin() + std::ptrdiff_t(offset));
    return Status::ok();
  }
  Status size(std::uint64_t* out) override {
    *out = bytes_.size();
    return Status::ok();
  }
  Status sync() override { return Status::ok(); }
  Status truncate(std::uint64_t size) override {
    bytes_.resize(size);
    return Status::ok();
  }
  bool writable() const override { return true; }
  long writes() const { return writes_; }

 private:
  std::vector<std::uint8_t>& bytes_;
  long budget_;
  long writes_ = 0;
};

struct Opened {
  std::unique_ptr<Database> db;
  std::unique_ptr<TableWriter> writer;
  CutOffFile* file = nullptr;
};

Opened openBytes(std::vector<std::uint8_t>& bytes, long budget) {
  Opened o;
  auto file = std::make_unique<CutOffFile>(bytes, budget);
  o.file = file.get();
  Status s = Database::openFile(std::move(file), &o.db);
  EXPECT_TRUE(s.isOk()) << s.toString();
  if (o.db) {
    s = TableWriter::open(*o.db, kSourceTableName, &o.writer);
    EXPECT_TRUE(s.isOk()) << s.toString();
  }
  return o;
}

std::map<std::int64_t, std::vector<Value>> scanAll(Database& db) {
  std::map<std::int64_t, std::vector<Value>> rows;
  std::unique_ptr<Table> t;
  EXPECT_TRUE(db.openTable(kSourceTableName, &t).isOk());
  Status s = t->scan([&](const Row& r) {
    const std::int64_t id = std::get<std::int64_t>(r.values[0]);
    EXPECT_TRUE(rows.emplace(id, r.values).second) << "ID " << id << " seen twice";
    return true;
  });
  EXPECT_TRUE(s.isOk()) << s.toString();
  return rows;
}

void expectOnlyUnfinishedBatchFaults(Database& db) {
  IntegrityReport report;
  ASSERT_TRUE(checkIntegrity(db, &report).isOk());
  for (const IntegrityFault& f : report.faults) {
    EXPECT_TRUE(f.kind == FaultKind::RowCount || f.kind == FaultKind::Index || f.kind == FaultKind::LongValue ||
                    f.kind == FaultKind::MovedRow)
        << f.toString();
  }
}

constexpr int kBaseRows = 800;
constexpr std::int64_t kDeleted = 400;  // IDs 1..kDeleted: empties the first index leaf
constexpr std::int64_t kUpdated = 430;  // IDs kDeleted+1..kUpdated grow past their page

// Rows the cut-off batch changes: new rows, deletes of the first IDs (which
// empties index leaves), and rows that grow past their page.
void runBatch(TableWriter& w) {
  for (int i = kBaseRows; i < kBaseRows + 400; ++i) {
    std::int64_t id = 0;
    ASSERT_TRUE(w.insert(valuesFor(sampleRow(i)), &id).isOk());
  }
  for (std::int64_t id = 1; id <= kDeleted; ++id) {
    RowId at;
    ASSERT_TRUE(w.findById(id, &at).isOk());
    ASSERT_TRUE(w.remove(at).isOk());
  }
  for (std::int64_t id = kDeleted + 1; id <= kUpdated; ++id) {
    RowId at;
    ASSERT_TRUE(w.findById(id, &at).isOk());
    ASSERT_TRUE(w.update(at, {{4, Value{utf16FromUtf8(cjkText(510, int(id)))}}}).isOk());
  }
}

TEST(WriteOrder, EveryCutOffPointLeavesAUsableFile) {
  std::vector<std::uint8_t> base = storeTemplateBytes(46000.0);
  {
    Opened o = openBytes(base, -1);
    ASSERT_TRUE(o.writer);
    for (int i = 0; i < kBaseRows; ++i) {
      std::int64_t id = 0;
      ASSERT_TRUE(o.writer->insert(valuesFor(sampleRow(i)), &id).isOk());
    }
    ASSERT_TRUE(o.writer->commit().isOk());
    ASSERT_TRUE(o.db->close().isOk());
  }
  std::map<std::int64_t, std::vector<Value>> before;
  {
    std::vector<std::uint8_t> copy = base;
    Opened o = openBytes(copy, -1);
    before = scanAll(*o.db);
  }
  ASSERT_EQ(before.size(), std::size_t(kBaseRows));

  long total = 0;
  {
    std::vector<std::uint8_t> copy = base;
    Opened o = openBytes(copy, -1);
    runBatch(*o.writer);
    ASSERT_TRUE(o.writer->commit().isOk());
    total = o.file->writes();
  }
  ASSERT_GT(total, 10);

  for (long budget = 0; budget <= total; ++budget) {
    SCOPED_TRACE("cut off after " + std::to_string(budget) + " of " + std::to_string(total) + " writes");
    std::vector<std::uint8_t> bytes = base;
    {
      Opened o = openBytes(bytes, budget);
      ASSERT_TRUE(o.writer);
      runBatch(*o.writer);
      ASSERT_TRUE(o.writer->commit().isOk());
    }
    // Opens and reads; rows the batch left alone are all there, unchanged.
    std::int64_t highest = 0;
    {
      Opened o = openBytes(bytes, -1);
      ASSERT_TRUE(o.db);
      const auto rows = scanAll(*o.db);
      for (const auto& [id, values] : before) {
        if (id <= kUpdated) continue;
        auto it = rows.find(id);
        ASSERT_NE(it, rows.end()) << "untouched row " << id << " lost";
        EXPECT_EQ(it->second, values) << "untouched row " << id << " changed";
      }
      if (!rows.empty()) highest = rows.rbegin()->first;
      expectOnlyUnfinishedBatchFaults(*o.db);

      // New rows get numbers past every row present and land on pages no
      // one else uses.
      ASSERT_TRUE(o.writer);
      std::vector<std::int64_t> fresh;
      for (int i = 0; i < 100; ++i) {
        std::int64_t id = 0;
        ASSERT_TRUE(o.writer->insert(valuesFor(sampleRow(i)), &id).isOk());
        EXPECT_GT(id, highest);
        fresh.push_back(id);
      }
      ASSERT_TRUE(o.writer->commit().isOk());
      ASSERT_TRUE(o.db->close().isOk());
    }
    Opened o = openBytes(bytes, -1);
    ASSERT_TRUE(o.writer);
    const auto rows = scanAll(*o.db);
    std::unique_ptr<Table> t;
    ASSERT_TRUE(o.db->openTable(kSourceTableName, &t).isOk());
    // The index still leads to every untouched row and every new one.
    for (const auto& [id, values] : rows) {
      if (id <= kUpdated || (id > kBaseRows && id <= highest)) continue;
      RowId at;
      Row row;
      ASSERT_TRUE(o.writer->findById(id, &at).isOk()) << "ID " << id << " not in the index";
      ASSERT_TRUE(t->readRow(at, &row).isOk());
      EXPECT_EQ(row.values, values) << "index of ID " << id << " leads elsewhere";
    }
    for (const auto& [id, values] : before) {
      if (id > kUpdated) {
        EXPECT_TRUE(rows.count(id)) << "untouched row " << id << " lost after more rows";
      }
    }
    expectOnlyUnfinishedBatchFaults(*o.db);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tivora::jet::testing
