// `tivora-cli export` on a store made with `tivora-cli db`: the same files
// the program writes, from the rows in ascending ID order.
#include <gtest/gtest.h>

#include "store/db_connection.h"
#include "store/source_repository.h"
#include "tests/export/export_test_util.h"
#include "tests/settings/temp_dir.h"
#include "tests/store/store_fixture.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using namespace exporttest;
using testsupport::CommandResult;
using testsupport::runCommand;
using test::TempDir;

// Runs the command-line tool through cli(), which puts the TIVORA_CLI path in front of the
// arguments and hands back the exit code and both output streams. The fixture builds a four-row
// store by calling the tool itself, so the tests rest on its db commands as well as on export.
// They then compare printed output with the files written, and read exported rows back through an
// import or a store check.
CommandResult cli(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv = {TIVORA_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, input);
}

class CliExport : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no export runs against a half-made
  // store.
  void SetUp() override {
    store_ = dir_.file("节目源.mdb");
    ASSERT_EQ(cli({"db", "create", store_}).exitCode, 0);
    // Input is one row per line with tabs between name, address, time and verdict. Two verdicts
    // begin with 有效, one of them followed by a delay, so "valid" takes rows 1 and 4 while
    // "invalid" takes row 2 and leaves the timed-out row 3 out.
    const CommandResult added = cli({"db", "append", store_},
                                    "频道1\trtmp://x/y\t2024-01-01\t有效\n"
                                    "新闻\thttp://a/b\t2024-01-02\t失效\n"
                                    "体育\trtsp://c/d\t2024-01-03\t超时\n"
                                    "电影\tmms://e/f\t2024-01-04\t有效 120MS\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }
  TempDir dir_;
  std::string store_;
};

TEST_F(CliExport, TextExportPrintsCountAndFile) {
  struct Case {
    std::vector<std::string> options;
    const char* file;
    const char* body;
    const char* count;
  };
  const Case cases[] = {
      {{"--format", "txt"}, "out.txt", "频道1,rtmp://x/y\r\n新闻,http://a/b\r\n体育,rtsp://c/d\r\n电影,mms://e/f\r\n", "4"},
      {{"--format", "txt", "--select", "valid", "--separator", " | ", "--suffix", "tv"}, "out.tv",
       "频道1 | rtmp://x/y\r\n电影 | mms://e/f\r\n", "2"},
      {{"--format", "txt", "--select", "invalid"}, "out.txt", "新闻,http://a/b\r\n", "1"},
  };
  for (const Case& c : cases) {
    // The target is given without a suffix; the tool adds .txt, or the --suffix value, so "out"
    // with "tv" becomes out.tv.
    std::vector<std::string> args = {"export", store_, dir_.file("out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.count) + "\n" + dir_.file(c.file) + "\n");
    EXPECT_EQ(slurp(dir_.file(c.file)), std::string("\xEF\xBB\xBF") + c.body);
  }
}

TEST_F(CliExport, PlaylistExportImportsBackThroughTheCompanion) {
  const CommandResult r = cli({"export", store_, dir_.file("out"), "--format", "m3u", "--select", "valid"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "2\n" + dir_.file("out.m3u") + "\n");
  // Unlike the text export, a playlist has no byte order mark and ends its lines with a bare LF.
  EXPECT_EQ(slurp(dir_.file("out.m3u")), "#EXTM3U\n#EXTINF:-1,频道1\nrtmp://x/y\n#EXTINF:-1,电影\nmms://e/f\n");

  const std::string again = dir_.file("again.mdb");
  ASSERT_EQ(cli({"db", "create", again}).exitCode, 0);
  const CommandResult imported = cli({"import", again, dir_.file("out.m3u")});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2\n");
  DbConnection c;
  // The connection takes its path as GBK working text, whereas the tool was given the same path in
  // UTF-8.
  ASSERT_TRUE(c.OpenAccessFile(g(again)));
  std::vector<SourceRecord> back;
  ASSERT_TRUE(SourceRepository(c).loadAll(&back));
  c.Close();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, g("频道1"));
  EXPECT_EQ(back[0].address, "rtmp://x/y");
  EXPECT_EQ(back[1].name, g("电影"));
  EXPECT_EQ(back[1].address, "mms://e/f");
}

TEST_F(CliExport, KvbExportMatchesTheStoreRows) {
  const CommandResult r = cli({"export", store_, dir_.file("out"), "--format", "kvb", "--select", "valid"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "2\n" + dir_.file("out.KVB") + "\n");
  // Rows are numbered afresh: 电影 is fourth in the source store but 2 in the exported one.
  storetest::expectFileHolds(dir_.file("out.KVB"),
                             {{1, "频道1", "rtmp://x/y", "2024-01-01", "有效"},
                              {2, "电影", "mms://e/f", "2024-01-04", "有效 120MS"}},
                             "cli kvb");
}

TEST_F(CliExport, FailuresExitNonZeroWithTheReason) {
  const std::vector<std::vector<std::string>> calls = {
      {"export", store_, dir_.file("no-such-folder/out"), "--format", "txt"},
      {"export", store_, dir_.file("no-such-folder/out"), "--format", "kvb"},
      {"export", dir_.file("missing.mdb"), dir_.file("out"), "--format", "txt"},
      {"export", store_, dir_.file("out"), "--format", "csv"},
      {"export", store_, dir_.file("out"), "--format", "txt", "--suffix", "doc"},
      {"export", store_, dir_.file("out"), "--format", "m3u", "--suffix", "txt"},
      {"export", store_, "--format", "txt"},
  };
  for (const auto& args : calls) {
    const CommandResult r = cli(args);
    // Index 2 exists even in the shortest call, where it is "--format" because the target is left
    // out.
    EXPECT_EQ(r.exitCode, 2) << args[2];
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty());
  }
  // No failed call may leave a file behind, not even an empty or partial one.
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"节目源.mdb"});
}

}  // namespace
}  // namespace tivora
