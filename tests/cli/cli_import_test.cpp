// Runs the real tivora-cli import on a real store file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using testsupport::runCommand;

// Runs the built command-line program as a child process and then reads the store file back
// through the repository, so each test checks both what the program prints and what it leaves on
// disk. The fixture gives each test a fresh folder with a store made by `db create`; a test writes
// a list file there, imports it and loads the rows. Stored text comes back as GBK, so expected
// Chinese text passes through this helper before it is compared.
std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

// SetUp must succeed before a test body runs, since the imports write to the store it makes.
class CliImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/tivora-cli-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = file("节目源.mdb");
    ASSERT_EQ(runCommand({TIVORA_CLI, "db", "create", store_}).exitCode, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  // Opens its own connection and closes it before returning, so the next command finds no handle
  // of the test's on the file. It returns a value, which rules out ASSERT_ here: a failed open is
  // reported and the test goes on with whatever was loaded.
  std::vector<SourceRecord> rows(const std::string& path) {
    DbConnection c;
    std::vector<SourceRecord> r;
    EXPECT_TRUE(c.OpenAccessFile(path));
    EXPECT_TRUE(SourceRepository(c).loadAll(&r));
    c.Close();
    return r;
  }
  std::filesystem::path dir_;
  std::string store_;
};

TEST_F(CliImportTest, TextFileInTheChosenEncoding) {
  // Four lines, two sources: the `#genre#` line is a heading and the last line holds no address.
  std::ofstream(file("list.txt"), std::ios::binary)
      << "\xEF\xBB\xBF" "央视,#genre#\nCCTV1,http://a/1\r\n凤凰 rtmp://b/2\nno address here\n";
  const auto r = runCommand({TIVORA_CLI, "import", store_, file("list.txt"), "--encoding", "UTF-8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "imported 2\n");
  const auto stored = rows(store_);
  ASSERT_EQ(stored.size(), 2u);
  // With a space in place of the comma, the cut falls where the address begins, so the name keeps
  // its trailing space.
  EXPECT_EQ(stored[1].name, g("凤凰 "));
  EXPECT_EQ(stored[1].address, "rtmp://b/2");
  // The list gives no time, yet the row has one; its verdict stays empty.
  EXPECT_NE(stored[0].time.find(g("年")), std::string::npos);
  EXPECT_TRUE(stored[0].verdict.empty());
}

TEST_F(CliImportTest, AUtf16ListWithoutItsMarkIsReadAndAListReadAsNothingSaysSo) {
  // Low byte first and no mark in front: "C" (U+0043) becomes 43 00 and "凤" (U+51E4) becomes E4
  // 51.
  std::string le;
  for (char16_t u : utf16FromUtf8("CCTV1,http://a/1\r\n凤凰,rtmp://b/2\r\n")) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
  }
  std::ofstream(file("utf16.txt"), std::ios::binary) << le;
  const auto found = runCommand({TIVORA_CLI, "import", store_, file("utf16.txt")});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, "imported 2\n");
  EXPECT_EQ(found.err, "");
  const auto stored = rows(store_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, g("凤凰"));
  EXPECT_EQ(stored[1].address, "rtmp://b/2");

  // Read as ANSI, the same file stops at its second byte, the zero half of "C", before any address
  // is complete.
  const auto forced = runCommand({TIVORA_CLI, "import", store_, file("utf16.txt"), "--encoding", "ANSI"});
  EXPECT_EQ(forced.out, "imported 0\n");
  EXPECT_NE(forced.err.find("no sources read from " + file("utf16.txt") + ": read as ANSI it ends at the zero byte"),
            std::string::npos)
      << forced.err;
  // Still the two rows of the first import; the forced one added none.
  EXPECT_EQ(rows(store_).size(), 2u);
}

TEST_F(CliImportTest, ExchangeFileWrittenByTheCompanion) {
  const std::string kvb = file("x.KVB");
  ASSERT_EQ(runCommand({TIVORA_CLI, "db", "create", kvb}).exitCode, 0);
  // Columns are name, address, time and verdict, split by tabs; the third row leaves out its
  // verdict. Unlike a text list, the import takes over times and verdicts as they stand.
  const auto appended = runCommand({TIVORA_CLI, "db", "append", kvb},
                                   "一\thttp://1\t2015年11月6日9时12分5秒\t有效 30MS\n二\trtmp://2\t2016年1月1日\t失效\n三\tudp://3\tx\n");
  ASSERT_EQ(appended.exitCode, 0) << appended.err;
  const auto r = runCommand({TIVORA_CLI, "import", store_, kvb});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "imported 3\n");
  const auto stored = rows(store_);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].name, g("一"));
  EXPECT_EQ(stored[0].time, g("2015年11月6日9时12分5秒"));
  EXPECT_EQ(stored[0].verdict, g("有效 30MS"));
  EXPECT_EQ(stored[1].verdict, g("失效"));
  EXPECT_EQ(stored[2].address, "udp://3");
}

TEST_F(CliImportTest, PlaylistsGoThroughTheReaderAndTheTextRun) {
  // Gives two rows: the comma inside the quoted group does not end the attributes, the option line
  // does not part an entry from its address, the address without an #EXTINF is dropped, and an
  // empty title falls back to tvg-name.
  std::ofstream(file("list.M3U8"), std::ios::binary)
      << "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1 group-title=\"央视,高清\",CCTV-1\r\n#EXTVLCOPT:http-referrer=http://r/\r\n"
         "http://a/1\r\nhttp://nameless/2\r\n#EXTINF:-1 tvg-name=\"凤凰\",\r\nrtmp://b/3\r\n";
  std::ofstream(file("gbk.m3u"), std::ios::binary) << g("#EXTM3U\n#EXTINF:-1,湖南卫视\nhttp://c/4\n");
  // No header: an ordinary text file after all.
  std::ofstream(file("plain.m3u"), std::ios::binary) << "TV1,http://d/5\n";
  for (const char* name : {"list.M3U8", "gbk.m3u", "plain.m3u"}) {
    const auto r = runCommand({TIVORA_CLI, "import", store_, file(name)});
    ASSERT_EQ(r.exitCode, 0) << name << r.err;
  }
  const auto stored = rows(store_);
  ASSERT_EQ(stored.size(), 4u);
  // Rows follow the order of the imports: two from the first file, then one from each of the
  // others.
  const std::pair<const char*, const char*> expected[] = {
      {"CCTV-1", "http://a/1"}, {"凤凰", "rtmp://b/3"}, {"湖南卫视", "http://c/4"}, {"TV1", "http://d/5"}};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].name, g(expected[i].first));
    EXPECT_EQ(stored[i].address, expected[i].second);
    EXPECT_NE(stored[i].time.find(g("年")), std::string::npos);
  }
}

TEST_F(CliImportTest, FailuresExitNonZeroWithTheText) {
  std::ofstream(file("bad.KVB")) << "not a database";
  std::ofstream(file("ok.txt")) << "A,http://x\n";
  std::ofstream(file("ok.m3u")) << "#EXTM3U\n#EXTINF:-1,A\nhttp://x\n";
  struct Case {
    std::vector<std::string> args;
  };
  // The ok files are readable lists, so their cases fail on the other argument: a store that is
  // not there, an unknown encoding, or an encoding given for a playlist.
  const Case cases[] = {
      {{"import", store_, file("bad.KVB")}},
      {{"import", store_, file("missing.txt")}},
      {{"import", file("missing.mdb"), file("ok.txt")}},
      {{"import", store_, file("ok.txt"), "--encoding", "latin1"}},
      {{"import", store_, file("ok.m3u"), "--encoding", "ANSI"}},
      {{"import", store_}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TIVORA_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = runCommand(argv);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_NE(r.err.find("tivora-cli import"), std::string::npos) << r.err;
  }
  // Checked once after all six cases: a row left by any of them would show here.
  EXPECT_TRUE(rows(store_).empty());
}

}  // namespace
}  // namespace tivora
