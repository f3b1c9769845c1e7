// tivora-cli db create / append / check, run as a user runs them.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "store/jet/byte_io.h"
#include "store/jet/database.h"
#include "store/jet/store_template.h"
#include "tests/jet_write/source_table_fixture.h"
#include "tests/support/jet_readers.h"
#include "tests/support/run_command.h"

namespace tivora::jet::testing {
namespace {

using testsupport::runCommand;

TEST(CliWrite, CreateAppendCheckAndDump) {
  const std::string path = tempPath("cli.mdb");
  auto r = runCommand({TIVORA_CLI, "db", "create", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // CRLF endings, a blank line, a row without info and one with empty info.
  r = runCommand({TIVORA_CLI, "db", "append", path},
                 "中央一套\thttp://a.example/1.m3u8\t2026-12-15 10:00:00\r\n"
                 "\n"
                 "湖南卫视\thttp://b.example/2.flv\t2026-12-15 10:00:01\t有效\n"
                 "空信息\trtmp://c.example/3\t\t\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One number is printed per stored row, so the blank line between the first two rows uses up
  // none.
  EXPECT_EQ(r.out, "1\n2\n3\n");

  r = runCommand({TIVORA_CLI, "db", "check", path});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n3\n");

  testsupport::ReaderTable dumped;
  std::string error;
  ASSERT_TRUE(testsupport::cliDump(TIVORA_CLI, path, "电视直播源", &dumped, &error)) << error;
  using F = testsupport::Field;
  // Row 1 has three fields, so its last column is NULL; row 3 ends in a tab, so its last column is
  // an empty text. The first date also shows that the carriage return was not stored.
  const std::vector<std::vector<F>> expected = {
      {F("1"), F("中央一套"), F("http://a.example/1.m3u8"), F("2026-12-15 10:00:00"), std::nullopt},
      {F("2"), F("湖南卫视"), F("http://b.example/2.flv"), F("2026-12-15 10:00:01"), F("有效")},
      {F("3"), F("空信息"), F("rtmp://c.example/3"), F(""), F("")},
  };
  EXPECT_EQ(dumped.rows, expected);

  // Appending again continues the numbers.
  r = runCommand({TIVORA_CLI, "db", "append", path}, "d\te\tf\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "4\n");
}

// The append cases share one template file and run in order. Only the first stores a row, which
// the check at the end relies on, so a new case that stores rows changes that final count.
TEST(CliWrite, FailuresExitWithTwoAndAMessage) {
  const std::string path = tempPath("fail.mdb");
  ASSERT_TRUE(writeStoreTemplate(path).isOk());
  const std::string notJet = tempPath("text.mdb");
  std::ofstream(notJet) << "just some text, not a database\n";

  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string input;
    // What must already be on standard output when the command fails: "1" where a good line came
    // before the bad one, otherwise nothing.
    std::string expectedOut;
  } cases[] = {
      {"line with two fields", {"db", "append", path}, "好\thttp://x/1\t2026\nonly\ttwo\n", "1\n"},
      {"line with five fields", {"db", "append", path}, "a\tb\tc\td\te\n", ""},
      {"create in a missing folder", {"db", "create", path + ".d/missing/x.mdb"}, "", ""},
      {"check of a text file", {"db", "check", notJet}, "", ""},
      {"append to a text file", {"db", "append", notJet}, "a\tb\tc\n", ""},
      {"append without a file", {"db", "append"}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TIVORA_CLI};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto r = runCommand(argv, c.input);
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_FALSE(r.err.empty()) << c.what;
    // Output is compared even though the command failed, since numbers of rows stored before the
    // failure are still reported.
    EXPECT_EQ(r.out, c.expectedOut) << c.what;
  }
  // The row before the bad line was kept.
  auto r = runCommand({TIVORA_CLI, "db", "check", path});
  EXPECT_EQ(r.out, "ok\n1\n");
}

TEST(CliWrite, SecondWriterGetsALockError) {
  const std::string path = tempPath("locked.mdb");
  ASSERT_TRUE(writeStoreTemplate(path).isOk());
  std::unique_ptr<Database> holder;
  // This process holds the file open for writing while the command runs as a separate process, so
  // the lock has to work between processes.
  ASSERT_TRUE(Database::open(path, OpenMode::ReadWrite, &holder).isOk());

  auto r = runCommand({TIVORA_CLI, "db", "append", path}, "a\tb\tc\n");
  EXPECT_EQ(r.exitCode, 2);
  // The first letter is left out so that both "Locked" and "locked" match.
  EXPECT_NE(r.err.find("ocked"), std::string::npos) << r.err;
  // Readers are not kept out.
  r = runCommand({TIVORA_CLI, "db", "check", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // Closing the database gives up the lock; without this the append below would fail like the
  // first one.
  holder.reset();
  r = runCommand({TIVORA_CLI, "db", "append", path}, "a\tb\tc\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(CliWrite, CheckListsFaultsAndFails) {
  const std::string path = tempPath("faulty.mdb");
  Model model;
  ASSERT_TRUE(writeStoreTemplate(path).isOk());
  appendRows(path, 0, 50, model);
  // Claim one row more than the table holds.
  {
    // Opening for both reading and writing keeps the existing contents. The enclosing block closes
    // the stream, so the changed bytes are written out before the check command reads the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::uint8_t count[4];
    // The row count is a four-byte number 16 bytes into the table's definition page, with pages of
    // 4096 bytes.
    f.seekg(std::streamoff(kTemplateUserTdefPage) * 4096 + 16);
    f.read(reinterpret_cast<char*>(count), 4);
    putU32(count, getU32(count) + 1);
    // Reading moved the position four bytes on, so it is set back to overwrite the same count; a
    // file stream also needs a seek between reading and writing.
    f.seekp(std::streamoff(kTemplateUserTdefPage) * 4096 + 16);
    f.write(reinterpret_cast<const char*>(count), 4);
  }
  auto r = runCommand({TIVORA_CLI, "db", "check", path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("row count"), std::string::npos) << r.out;
  // 50 rows were appended and the count was raised by one, so the report must mention 51. Faults
  // are looked for on standard output, not in the error text.
  EXPECT_NE(r.out.find("51"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tivora::jet::testing
