// `tivora-cli db tables` and `db dump` on files built by the test builder
// and on broken files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/jet_read/jet_file_builder.h"
#include "tests/support/json_lite.h"
#include "tests/support/run_command.h"

namespace tivora::jet {
namespace {

using testsupport::CommandResult;
using testsupport::runCommand;

// Runs the tivora-cli binary as a child process and judges it by exit code, standard output and
// standard error. Each test gets a fresh file holding two tables: the full set of column types,
// and a source table with two hand-made rows. Dump output is parsed back as one JSON object per
// line, so the tests compare values after unescaping. The last test gathers commands that must
// fail.
class CliRead : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("tivora-cli-read-" + std::to_string(getpid()) + ".mdb")).string();
    // Taken for its column definitions; the rows are assigned by hand below.
    testing::BuiltTable t = testing::sourceTable(0);
    // Values must be given in column order, since a built row carries no column names.
    auto row = [](std::int64_t id, Value name, Value url, Value time, Value info) {
      testing::BuiltRow r;
      r.values = {id, std::move(name), std::move(url), std::move(time), std::move(info)};
      return r;
    };
    // The first row has a null in its last column. The second holds a quote, a backslash, a
    // newline, a tab and a control character, and sets an empty string beside a null so that the
    // two can be told apart in the output.
    t.rows = {row(1, std::u16string(u"湖南卫视"), std::u16string(u"http://a/1.m3u8"), std::u16string(u"2026-12-15"),
                  Value{}),
              row(2, std::u16string(u"quote \" back\\slash\nnew line\ttab\x01"), std::u16string(u""), Value{},
                  std::u16string(u"失效"))};
    testing::BuiltTable other = testing::allTypesTable();
    // The source table is written second, so a dump without a table name cannot pass by simply
    // taking the first table.
    ASSERT_TRUE(testing::writeFile(path_, testing::buildDatabase({other, t})));
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(CliRead, TablesListsUserTablesOnePerLine) {
  CommandResult r = runCommand({TIVORA_CLI, "db", "tables", path_});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "AllTypes\n电视直播源\n");
}

TEST_F(CliRead, DumpDefaultsToTheSourceTableAndEscapesJson) {
  CommandResult r = runCommand({TIVORA_CLI, "db", "dump", path_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<testsupport::Json> lines;
  std::string error;
  ASSERT_TRUE(testsupport::parseJsonLines(r.out, &lines, &error)) << error << "\n" << r.out;
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines[0].members) keys.push_back(k);
  // Members are kept in the order they were printed, so this also checks that keys follow column
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"ID", "节目名称", "直播地址", "添加时间", "检测信息"}));
  EXPECT_EQ(lines[0].find("ID")->text, "1");
  // Numbers are printed as JSON strings, so the ID is the text 1 and not a JSON number.
  EXPECT_EQ(lines[0].find("ID")->kind, testsupport::Json::Kind::String);
  EXPECT_EQ(lines[0].find("节目名称")->text, "湖南卫视");
  EXPECT_TRUE(lines[0].find("检测信息")->isNull());
  EXPECT_EQ(lines[1].find("节目名称")->text, "quote \" back\\slash\nnew line\ttab\x01");
  EXPECT_EQ(lines[1].find("直播地址")->text, "");
  EXPECT_FALSE(lines[1].find("直播地址")->isNull());
  EXPECT_TRUE(lines[1].find("添加时间")->isNull());
  // One object per line: the newline inside the value is escaped.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST_F(CliRead, DumpPrintsEachTypeInItsDocumentedForm) {
  CommandResult r = runCommand({TIVORA_CLI, "db", "dump", path_, "AllTypes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<testsupport::Json> lines;
  std::string error;
  ASSERT_TRUE(testsupport::parseJsonLines(r.out, &lines, &error)) << error;
  ASSERT_FALSE(lines.empty());
  const testsupport::Json& first = lines[0];
  // Tiny, Small and Big sit at a limit of their unsigned 8-bit, signed 16-bit and signed 32-bit
  // ranges. Price keeps four decimals, trailing zeros included, and Blob is lower-case hex without
  // a prefix.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"Flag", "true"},
      {"Tiny", "255"},
      {"Small", "-32768"},
      {"Big", "2147483647"},
      {"Price", "12345.6700"},
      {"Ratio", "0.1"},
      {"Precise", "3.141592653589793"},
      {"When", "2024-12-15 13:01:00"},
      {"Blob", "01203f5e7d9cbbdaf91837567594b3d2f1102f4e"},
      {"Label", "ümlaut"},
      {"Key", "{251E1710-332C-413A-484F-565D646B7279}"},
      {"Amount", "12345.6789"},
  };
  for (const auto& [column, text] : expected) {
    const testsupport::Json* v = first.find(column);
    // Stops before the dereference below if the column is missing from the output.
    ASSERT_NE(v, nullptr) << column;
    EXPECT_EQ(v->text, text) << column;
  }
  EXPECT_EQ(lines[1].find("Flag")->text, "false");  // Yes/No is never null
  EXPECT_TRUE(lines[1].find("Big")->isNull());
}

TEST_F(CliRead, FailuresExitWithTwoAndAMessage) {
  // Covers a missing table, two files refused on opening, damage met while dumping, a missing file
  // and a missing argument. The chain loop case names AllTypes because the default would be the
  // source table.
  const std::vector<std::vector<std::string>> cases = {
      {TIVORA_CLI, "db", "dump", path_, "NoSuchTable"},
      {TIVORA_CLI, "db", "dump", std::string(TIVORA_TEST_DATA) + "/broken/jet3_version.mdb"},
      {TIVORA_CLI, "db", "tables", std::string(TIVORA_TEST_DATA) + "/broken/database_key.mdb"},
      {TIVORA_CLI, "db", "dump", std::string(TIVORA_TEST_DATA) + "/broken/long_value_chain_loop.mdb", "AllTypes"},
      {TIVORA_CLI, "db", "tables", "/nonexistent/file.mdb"},
      {TIVORA_CLI, "db", "tables"},
  };
  for (const auto& argv : cases) {
    CommandResult r = runCommand(argv);
    // Usage errors and read errors share exit code 2, so the message is what tells them apart.
    EXPECT_EQ(r.exitCode, 2) << argv.back();
    EXPECT_FALSE(r.err.empty()) << argv.back();
  }
}

}  // namespace
}  // namespace tivora::jet
