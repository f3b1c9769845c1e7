// Every table of every real sample file reads as mdbtools and mdb-reader
// read it, row by row in scan order.
//
// Order: other readers list a row relocated by an update where its bytes
// now are; ours streams it at its original slot. The comparison puts our
// rows in stored order (Row::stored); ScanKeepsRelocatedRowsInPlace checks
// our own order.
// Normalisation before comparing (each reader has its own text forms):
//  - dates: mdb-export is asked for "%Y-%m-%d %H:%M:%S"; mdb-reader's ISO
//    time is rounded to the second and written the same way;
//  - Float/Double: compared as numbers (Float at single precision, Double
//    to 1e-12 relative), since each reader prints its own digits;
//  - booleans: mdb-export's TRUE/FALSE compared without case;
//  - binary: hex compared without case;
//  - mdbtools' own limits: it prints a zero-length value like NULL, stops
//    text and binary at the first NUL (it passes them as C strings), shows
//    years it cannot convert as "1900-01-00 00:00:00", prints nothing for
//    column types it does not know, and hex-encodes a GUID's text form;
//    mdb-reader rounds times to the millisecond before we round to the
//    second, so at exactly .500 either neighbour is accepted.
// Everything else (integers, text, memo) must match exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "tests/jet_read/reader_compare.h"
#include "tests/support/jet_readers.h"

namespace tivora::jet {
namespace {

using testsupport::Field;
using testsupport::ReaderTable;

std::string samplePath(const std::string& name) { return std::string(TIVORA_TEST_DATA) + "/jet4-samples/" + name; }

class SampleFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleFile, UserTablesAreThoseMdbToolsLists) {
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::open(samplePath(GetParam()), OpenMode::ReadOnly, &db).isOk());
  std::vector<std::string> ours;
  for (const auto& n : db->userTableNames()) ours.push_back(utf8FromUtf16(n));
  std::vector<std::string> theirs;
  std::string error;
  ASSERT_TRUE(testsupport::mdbTableNames(samplePath(GetParam()), false, &theirs, &error)) << error;
  EXPECT_EQ(ours, theirs);
}

TEST_P(SampleFile, EveryTableReadsAsMdbExport) {
  const std::string path = samplePath(GetParam());
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(testsupport::mdbTableNames(path, true, &names, &error)) << error;
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(GetParam() + " / " + name);
    OurTable ours;
    ASSERT_TRUE(readOurTable(path, name, &ours, &error)) << error;
    ReaderTable theirs;
    ASSERT_TRUE(testsupport::mdbExport(path, name, &theirs, &error)) << error;
    expectSameRows(ours, theirs, Reader::MdbExport);
  }
}

TEST_P(SampleFile, EveryTableReadsAsMdbReader) {
  const std::string path = samplePath(GetParam());
  std::vector<ReaderTable> tables;
  std::string error;
  ASSERT_TRUE(testsupport::mdbReaderDump(path, true, &tables, &error)) << error;
  ASSERT_FALSE(tables.empty());
  for (const ReaderTable& theirs : tables) {
    SCOPED_TRACE(GetParam() + " / " + theirs.name);
    if (theirs.unsupported) {
      // Only the desktop application's own tables use such column types.
      EXPECT_EQ(theirs.name.rfind("MSys", 0), 0u);
      continue;
    }
    OurTable ours;
    ASSERT_TRUE(readOurTable(path, theirs.name, &ours, &error)) << error;
    expectSameRows(ours, theirs, Reader::MdbReader);
  }
}

std::vector<std::string> sampleNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::string(TIVORA_TEST_DATA) + "/jet4-samples")) {
    if (e.path().extension() == ".mdb") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string s = info.param.substr(0, info.param.size() - 4);
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleFile, ::testing::ValuesIn(sampleNames()), testName);

}  // namespace
}  // namespace tivora::jet
