// Files built from our own encoders (every column type, long values of every
// placement, relocated, deleted and short rows) read back exactly, and read
// the same in mdbtools and mdb-reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/usage_map.h"
#include "tests/jet_read/jet_file_builder.h"
#include "tests/jet_read/reader_compare.h"
#include "tests/support/jet_readers.h"

namespace tivora::jet {
namespace {

// Writes real Jet files to the temp directory, reads them back through Database and Table, and
// sets the result against two yardsticks: the rows the builder was asked to write, and what
// mdbtools and mdb-reader make of the same file. The fixture shares one file and its table
// descriptions between its tests, which open it read-only. The OleDate test needs no file. The
// later tests stand apart from the fixture: one writes a corpus base on request, the other builds
// its own file, large enough to need reference usage maps.
class BuiltFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    path_ = new std::string((std::filesystem::temp_directory_path() /
                             ("tivora-built-" + std::to_string(getpid()) + ".mdb"))
                                .string());
    // The descriptions are kept next to the file because the expected rows are worked out from
    // them, not from the file.
    tables_ = new std::vector<testing::BuiltTable>{testing::allTypesTable(), testing::sourceTable(40)};
    ASSERT_TRUE(testing::writeFile(*path_, testing::buildDatabase(*tables_)));
  }
  static void TearDownTestSuite() {
    // The variable's presence alone decides: getenv gives a non-null pointer even for an empty
    // value, so any setting leaves the file in place.
    if (!std::getenv("TIVORA_KEEP_BUILT")) std::filesystem::remove(*path_);
    delete path_;
    delete tables_;
  }
  static std::string* path_;
  static std::vector<testing::BuiltTable>* tables_;
};
std::string* BuiltFile::path_ = nullptr;
std::vector<testing::BuiltTable>* BuiltFile::tables_ = nullptr;

TEST_F(BuiltFile, ValuesReadBackExactlyInScanOrder) {
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::open(*path_, OpenMode::ReadOnly, &db).isOk());
  for (const testing::BuiltTable& t : *tables_) {
    SCOPED_TRACE(utf8FromUtf16(t.name));
    std::unique_ptr<Table> table;
    ASSERT_TRUE(db->openTable(t.name, &table).isOk());
    // Both vectors grow together in the callback, so index r names the same row in got and ids.
    std::vector<std::vector<Value>> got;
    std::vector<RowId> ids;
    ASSERT_TRUE(table->scan([&](const Row& r) {
                       got.push_back(r.values);
                       ids.push_back(r.id);
                       return true;
                     }).isOk());
    const auto want = testing::expectedRows(t);
    // The loops below index got by want's size, so a shorter result must stop the test here.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
      for (std::size_t c = 0; c < want[r].size(); ++c) {
        // Values are compared inside EXPECT_TRUE so that a failure prints them through
        // formatValue, cut to 80 characters because long values would flood the log.
        EXPECT_TRUE(got[r][c] == want[r][c]) << "row " << r << " column " << utf8FromUtf16(t.columns[c].name)
                                             << ": got " << formatValue(t.columns[c].type, got[r][c]).substr(0, 80)
                                             << " want " << formatValue(t.columns[c].type, want[r][c]).substr(0, 80);
      }
    }
    // The scan streams rows in slot order; a relocated row keeps its slot.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Every slot the scan gave reads back alone as the same row.
    for (std::size_t r = 0; r < ids.size(); ++r) {
      Row row;
      ASSERT_TRUE(table->readRow(ids[r], &row).isOk());
      EXPECT_TRUE(row.values == got[r]) << r;
    }
    // The count stored in the table definition must agree with the rows the scan gives, deleted
    // rows left out.
    EXPECT_EQ(table->def().rowCount, want.size());
  }
}

TEST_F(BuiltFile, TablesAreThoseMdbToolsAndMdbReaderList) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(testsupport::mdbTableNames(*path_, false, &names, &error)) << error;
  // Vector equality checks the order of the names as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"AllTypes", "电视直播源"}));
  std::vector<testsupport::ReaderTable> dumped;
  ASSERT_TRUE(testsupport::mdbReaderDump(*path_, false, &dumped, &error)) << error;
  ASSERT_EQ(dumped.size(), 2u);
  EXPECT_EQ(dumped[0].name, "AllTypes");
  EXPECT_EQ(dumped[1].name, "电视直播源");
}

TEST_F(BuiltFile, EveryTableReadsAsMdbExportAndMdbReader) {
  std::vector<testsupport::ReaderTable> dumped;
  std::string error;
  ASSERT_TRUE(testsupport::mdbReaderDump(*path_, false, &dumped, &error)) << error;
  for (const testsupport::ReaderTable& theirs : dumped) {
    SCOPED_TRACE(theirs.name);
    OurTable ours;
    ASSERT_TRUE(readOurTable(*path_, theirs.name, &ours, &error)) << error;
    // Our rows are read once and held against both readers, so a difference with just one of them
    // points at that reader's view of the file.
    expectSameRows(ours, theirs, Reader::MdbReader);
    testsupport::ReaderTable exported;
    ASSERT_TRUE(testsupport::mdbExport(*path_, theirs.name, &exported, &error)) << error;
    expectSameRows(ours, exported, Reader::MdbExport);
  }
}

TEST(OleDate, FormatsLikeTheDesktopApplication) {
  // The whole part counts days from 1899-12-30 and the size of the fraction is the time: -1.25 is
  // one day back, then 0.25 of a day forward, 06:00 on the 29th.
  const std::vector<std::pair<double, const char*>> cases = {
      {0.0, "1899-12-30 00:00:00"},
      {1.5, "1899-12-31 12:00:00"},
      {-1.25, "1899-12-29 06:00:00"},  // the fraction is a time of day, also before 1899-12-30
      {45641.5, "2024-12-15 12:00:00"},
      {2.0 + 0.99999999, "1900-01-02 00:00:00"},  // rounds up into the next day
      {2958465.0, "9999-12-31 00:00:00"},
      {-657434.0, "0100-01-01 00:00:00"},
  };
  for (const auto& [days, text] : cases) EXPECT_EQ(formatOleDate(days), text) << days;
  // A value far outside the calendar comes out as the plain number with 17 significant digits
  // instead of a date.
  EXPECT_EQ(formatOleDate(1e300), "1.0000000000000001e+300");
}

}  // namespace
}  // namespace tivora::jet

namespace tivora::jet {
namespace {

// Writes the intact base of the broken-file corpus (tests/data/broken/
// ok_built.mdb); run on demand with --gtest_also_run_disabled_tests and
// TIVORA_CORPUS_BASE=PATH.
TEST(BuiltFileCorpus, DISABLED_WriteBase) {
  const char* path = std::getenv("TIVORA_CORPUS_BASE");
  ASSERT_NE(path, nullptr);
  // The corpus test expects 6 + 3 rows from this file, so a change to either table here must go
  // with a change there.
  ASSERT_TRUE(testing::writeFile(path, testing::buildDatabase({testing::allTypesTable(), testing::sourceTable(3)})));
}

}  // namespace
}  // namespace tivora::jet

namespace tivora::jet {
namespace {

// Past 512 pages a table's maps are reference maps with bitmap pages; the
// scan follows them and the other readers agree on every row.
TEST(BuiltLargeFile, ReferenceUsageMapsAreFollowed) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tivora-large-" + std::to_string(getpid()) + ".mdb")).string();
  const testing::BuiltTable t = testing::sourceTable(2500);
  ASSERT_TRUE(testing::writeFile(path, testing::buildDatabase({t})));
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::open(path, OpenMode::ReadOnly, &db).isOk());
  // An inline map covers 512 pages, so a file no larger than that would leave the reference form
  // untested; 2500 rows are there to pass this mark.
  ASSERT_GT(db->pager().pageCount(), 512u);
  std::unique_ptr<Table> table;
  ASSERT_TRUE(db->openTable(t.name, &table).isOk());
  UsageMap owned;
  ASSERT_TRUE(readUsageMap(db->pager(), table->def().ownedPages.at, &owned).isOk());
  // Checks the map type directly, because the row counts below would also come out right with an
  // inline map.
  EXPECT_EQ(owned.type, kUsageMapReference);
  std::size_t rows = 0;
  std::int64_t lastId = 0;
  ASSERT_TRUE(table->scan([&](const Row& r) {
                       ++rows;
                       // Column 0 is the ID, held as a 64-bit integer; std::get throws if the
                       // value has another type or is null.
                       lastId = std::get<std::int64_t>(r.values[0]);
                       return true;
                     }).isOk());
  EXPECT_EQ(rows, 2500u);
  EXPECT_EQ(lastId, 2500);

  OurTable ours;
  std::string error;
  ASSERT_TRUE(readOurTable(path, "电视直播源", &ours, &error)) << error;
  std::vector<testsupport::ReaderTable> dumped;
  ASSERT_TRUE(testsupport::mdbReaderDump(path, false, &dumped, &error)) << error;
  ASSERT_EQ(dumped.size(), 1u);
  expectSameRows(ours, dumped[0], Reader::MdbReader);
  testsupport::ReaderTable exported;
  ASSERT_TRUE(testsupport::mdbExport(path, "电视直播源", &exported, &error)) << error;
  expectSameRows(ours, exported, Reader::MdbExport);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tivora::jet
