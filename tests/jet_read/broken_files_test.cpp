// The broken-file corpus (tests/data/broken, made by make_broken.py): every
// file gives the status listed in expected.txt when it is opened and every
// user table is scanned. Random damage need only give some clear status;
// none may crash, hang or read out of bounds (the sanitizer build runs this
// too).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "store/jet/database.h"

namespace tivora::jet {
namespace {

std::string brokenDir() { return std::string(TIVORA_TEST_DATA) + "/broken/"; }

// Opens the file and scans every user table to the end; the first failure.
Status openAndScanAll(const std::string& path, std::size_t* rows) {
  *rows = 0;
  std::unique_ptr<Database> db;
  TIVORA_JET_TRY(Database::open(path, OpenMode::ReadOnly, &db));
  for (const std::u16string& name : db->userTableNames()) {
    std::unique_ptr<Table> table;
    TIVORA_JET_TRY(db->openTable(name, &table));
    TIVORA_JET_TRY(table->scan([&](const Row&) {
      ++*rows;
      return true;
    }));
  }
  return Status::ok();
}

struct Expectation {
  std::string file, code, page;
};

std::vector<Expectation> expectations() {
  std::vector<Expectation> out;
  std::ifstream in(brokenDir() + "expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expectation e;
    fields >> e.file >> e.code >> e.page;
    out.push_back(e);
  }
  return out;
}

TEST(BrokenFiles, EachGivesItsExpectedStatus) {
  const auto all = expectations();
  ASSERT_GE(all.size(), 30u);
  for (const Expectation& e : all) {
    SCOPED_TRACE(e.file);
    std::size_t rows = 0;
    const Status s = openAndScanAll(brokenDir() + e.file, &rows);
    if (!s.isOk()) {
      // A clear status always says what is wrong.
      EXPECT_FALSE(s.detail().empty());
    }
    if (e.code == "*") continue;
    EXPECT_EQ(statusCodeName(s.code()), e.code) << s.toString();
    if (e.page != "-" && e.page != "*") {
      ASSERT_TRUE(s.page().has_value()) << s.toString();
      EXPECT_EQ(std::to_string(*s.page()), e.page) << s.toString();
    }
  }
}

TEST(BrokenFiles, TheIntactBaseReadsEveryRow) {
  std::size_t rows = 0;
  ASSERT_TRUE(openAndScanAll(brokenDir() + "ok_built.mdb", &rows).isOk());
  EXPECT_EQ(rows, 6u + 3u);  // AllTypes (one of its rows deleted) and three source rows
}

TEST(BrokenFiles, ReadingTheSameDamageTwiceGivesTheSameAnswer) {
  // Errors come from checks, not from whatever memory happened to hold.
  for (const char* name : {"flipped_bits_1.mdb", "cut_run_0.mdb", "long_value_chain_loop.mdb"}) {
    std::size_t a = 0, b = 0;
    const Status first = openAndScanAll(brokenDir() + name, &a);
    const Status second = openAndScanAll(brokenDir() + name, &b);
    EXPECT_EQ(first.toString(), second.toString()) << name;
    EXPECT_EQ(a, b) << name;
  }
}

}  // namespace
}  // namespace tivora::jet
