// The program's statements and cursor paths on a real store file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/gbk.h"
#include "store/record_cursor.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/store/store_fixture.h"
#include "tests/support/run_command.h"

namespace tivora::storetest {
namespace {

// Each test gets its own folder and a new store, open on conn_. A test that lets another process
// or reader at the file has to close conn_ first.
class StoreFile : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/节目源.mdb";
    ensureStoreFile(path_);
    ASSERT_TRUE(openSourceStore(conn_, path_)) << u(conn_.LastErrorText());
  }
  // The connection closes before its folder is removed, since closing writes the file out. A test
  // that has already closed it does no harm: a second Close just returns false.
  void TearDown() override {
    conn_.Close();
    removeTree(dir_);
  }

  // Closes the connection, checks the file, opens it again.
  void checkpoint(const std::vector<SourceRow>& expected, const std::string& step) {
    // The rows are compared twice, first through the open connection and then by independent
    // readers on the closed file, so a change that never reached the disk is caught. The ASSERTs
    // leave only this helper, not the calling test.
    EXPECT_EQ(readAll(conn_), expected) << step;
    ASSERT_TRUE(conn_.Close()) << u(conn_.LastErrorText());
    expectFileHolds(path_, expected, step);
    ASSERT_TRUE(openSourceStore(conn_, path_)) << u(conn_.LastErrorText());
  }

  // Runs a statement the way the program does: through a record set (the
  // list query and the deletes of single rows and filters) or Execute.
  void recordSet(const char* statement) {
    // Open itself runs the delete. Its false result means only that there are no rows to show, so
    // the effect of the statement is proved by the checkpoint that follows the call.
    RecordCursor rs;
    EXPECT_FALSE(rs.Open(g(statement), conn_, true)) << statement;  // no rows: the cursor stays closed
    EXPECT_FALSE(rs.Update()) << statement;
    rs.Close();
  }
  void execute(const char* statement, const std::vector<std::string>& params = {}) {
    // Statement and parameters are written as UTF-8 in the tests and converted to working text
    // here; the parameters fill the question marks in order.
    std::vector<std::string> p;
    for (const auto& s : params) p.push_back(g(s));
    EXPECT_TRUE(conn_.Execute(g(statement), p)) << statement << ": " << u(conn_.LastErrorText());
  }

  std::string dir_, path_;
  DbConnection conn_;
};

TEST_F(StoreFile, EveryStatementOnATableChosenForItsEdgeCases) {
  // This list is the model of the table: each statement below is followed by the same change made
  // here by hand. The IDs are what the store is expected to hand out, since appendRows does not
  // pass them on.
  std::vector<SourceRow> rows = {
      {1, "CCTV-1", "rtmp://live.cn/a", "2024-01-01 10:00:00", std::nullopt},
      {2, "cctv-1", "RTMP://LIVE.CN/A", "2024-01-01 10:00:01", "失效"},
      {3, "湖南卫视", "rtmp://b", "t3", "超时"},
      {4, std::nullopt, "rtmp://c", "t4", "失效 "},
      {5, std::nullopt, std::nullopt, "t5", "有效 20MS"},
      {6, "浙江卫视", "rtmp://d", "t6", ""},
      {7, "x", std::nullopt, "t7", "超时超时"},
      {8, "X", "http://e/" + std::string(5000, 'm'), "", std::nullopt},  // a long memo
  };
  EXPECT_EQ(appendRows(conn_, rows), (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8}));
  checkpoint(rows, "append");

  // The list query returns the highest ID first.
  {
    RecordCursor rs;
    // The cursor must stand on the first row right after Open, without a move, and the block
    // closes it before the updates begin.
    ASSERT_TRUE(rs.Open(g("select * from 电视直播源 order by ID desc"), conn_, true));
    EXPECT_EQ(rs.RecordCount(), 8);
    EXPECT_EQ(rs.GetField("ID").asInteger(), 8);
  }

  execute("Update 电视直播源 Set 检测信息=? where ID=6", {"有效 宽:720 高:576"});
  // Nothing has been deleted yet, so ID 6 is still at index 5. After the first filter, index and
  // ID no longer differ by one.
  rows[5].info = "有效 宽:720 高:576";
  // Quotes, brackets and a whole delete statement are bound as parameters, so they must be stored
  // as plain text. Pasted into the statement, the first single quote would end the literal.
  const std::string typedName = "It's \"中\" '; delete * from 电视直播源 --", typedAddress = "rtmp://q/'a'?b=[1]",
                    typedTime = "2024'12";
  execute("Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=3", {typedName, typedAddress, typedTime});
  rows[2].name = typedName;
  rows[2].address = typedAddress;
  rows[2].time = typedTime;
  checkpoint(rows, "verdict and edit updates");

  // Addresses: 1 and 2 differ only in letter case (2 stays), 5 and 7 have
  // none (7 stays).
  recordSet("delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)");
  // The higher index goes first. Erasing ID 1 first would shift the list, and index 4 would then
  // be ID 6 instead of 5.
  rows.erase(rows.begin() + 4);  // 5
  rows.erase(rows.begin());      // 1
  checkpoint(rows, "address filter");

  // Names: 7 "x" and 8 "X" are one group (8 stays); 4 is the only NULL left.
  recordSet("delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 节目名称)");
  // The list now holds 2, 3, 4, 6, 7 and 8, so index 4 is ID 7.
  rows.erase(rows.begin() + 4);  // 7
  checkpoint(rows, "name filter");

  recordSet("delete from 电视直播源 where 检测信息 = '失效'");  // 2 only; "失效 " stays
  rows.erase(rows.begin());
  checkpoint(rows, "invalid filter");

  // The edit of row 3 changed its name, address and time but not its verdict, so it still matches.
  // It is now the first of 3, 4, 6 and 8.
  recordSet("delete from 电视直播源 where 检测信息 = '超时'");  // 3
  rows.erase(rows.begin());
  checkpoint(rows, "timeout filter");

  recordSet("DELETE FROM 电视直播源 WHERE ID = 6");
  // The list holds 4, 6 and 8 here. Once index 1 is gone, rows[0] is ID 4 and rows[1] is ID 8,
  // which the two verdicts below rely on.
  rows.erase(rows.begin() + 1);
  execute("Update 电视直播源 Set 检测信息='失效' where ID=8");
  // Row 4 had a verdict with a trailing space, which the earlier filter passed over; this replaces
  // it with a literal in the statement.
  execute("Update 电视直播源 Set 检测信息='超时' where ID=4");
  rows[0].info = "超时";
  rows[1].info = "失效";
  checkpoint(rows, "single delete and literal verdicts");

  execute("delete * from 电视直播源");
  checkpoint({}, "delete all");
  // The table is empty, but its counter is not reset: eight IDs were used, so the next is 9. The 0
  // in the row is a placeholder that appendRows ignores.
  EXPECT_EQ(appendRows(conn_, {{0, "new", "rtmp://n", "t", std::nullopt}}), (std::vector<long long>{9}));
  checkpoint({{9, "new", "rtmp://n", "t", std::nullopt}}, "append after delete all");
}

TEST_F(StoreFile, NewRecordIdIsReadableBeforeTheSaveAndMatchesTheStoredOne) {
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g("电视直播源"), conn_, false));
  EXPECT_FALSE(rs.MoveLast());  // the template has no rows
  std::vector<long long> seen;
  for (int i = 0; i < 3; ++i) {
    // Each AddNew follows another without an Update between them, and the ID must be readable at
    // once. All three records have to be in the table after the single Update below.
    ASSERT_TRUE(rs.AddNew());
    seen.push_back(rs.GetField("ID").asInteger());
    ASSERT_TRUE(rs.SetField(g("节目名称"), "n" + std::to_string(i)));
  }
  ASSERT_TRUE(rs.Update());
  rs.Close();
  EXPECT_EQ(seen, (std::vector<long long>{1, 2, 3}));
  const auto all = readAll(conn_);
  ASSERT_EQ(all.size(), 3u);
  // readAll returns ascending IDs, so the last record added is at index 2.
  EXPECT_EQ(all[2].id, 3);
  EXPECT_EQ(all[2].name, "n2");
}

TEST_F(StoreFile, CliRunsStatementsLikeTheProgram) {
  appendRows(conn_, {{0, "a", "rtmp://A", "t", "失效"}, {0, "b", "rtmp://a", "t", std::nullopt}});
  // The command line tool runs as another process and would be refused the file while this
  // connection holds it.
  ASSERT_TRUE(conn_.Close());
  auto cli = [&](std::vector<std::string> args) {
    // The caller passes the statement and its parameters; the program, the subcommand and the path
    // go in front of them.
    args.insert(args.begin(), {TIVORA_CLI, "db", "exec", path_});
    return testsupport::runCommand(args);
  };
  auto r = cli({"select * from 电视直播源 order by ID desc"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A select prints one JSON object per row, with the ID as a string and NULL as a bare null.
  // Other statements print the number of rows they changed.
  EXPECT_EQ(r.out,
            "{\"ID\":\"2\",\"节目名称\":\"b\",\"直播地址\":\"rtmp://a\",\"添加时间\":\"t\",\"检测信息\":null}\n"
            "{\"ID\":\"1\",\"节目名称\":\"a\",\"直播地址\":\"rtmp://A\",\"添加时间\":\"t\",\"检测信息\":\"失效\"}\n");
  // The apostrophe and the double quote arrive as parameters, so they need no escaping in the
  // statement. The double quote is escaped only in the JSON read back below.
  r = cli({"Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=2", "it's", "x\"y", "中文"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  r = cli({"delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");  // the edit gave row 2 another address
  r = cli({"delete from 电视直播源 where 检测信息 = ?", "失效"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  r = cli({"select * from 电视直播源"});
  EXPECT_EQ(r.out, "{\"ID\":\"2\",\"节目名称\":\"it's\",\"直播地址\":\"x\\\"y\",\"添加时间\":\"中文\",\"检测信息\":null}\n");
  // These are an unsupported statement, an unknown table and a question mark without a parameter.
  // The first element spells out its type so that the others can be plain braces.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"drop table 电视直播源"}, {"select * from 没有"}, {"delete from 电视直播源 where ID = ?"}}) {
    r = cli(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_FALSE(r.err.empty()) << bad[0];
  }
  r = testsupport::runCommand({TIVORA_CLI, "db", "exec", dir_ + "/none.mdb", "select * from 电视直播源"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("找不到文件"), std::string::npos) << r.err;
}

// --- opening failures -------------------------------------------------------

std::string openError(const std::string& path) {
  // A fresh connection each time means the text can come only from this open.
  DbConnection c;
  EXPECT_FALSE(c.OpenAccessFile(path)) << path;
  EXPECT_FALSE(c.IsOpen());
  return u(c.LastErrorText());
}

TEST(StoreOpen, LastErrorTextSaysWhatIsWrong) {
  const std::string dir = makeTempDir();
  const std::string good = dir + "/good.mdb";
  ASSERT_TRUE(writeStoreTemplate(good));
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the path is returned.
  auto writeFile = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return dir + "/" + name;
  };
  std::string damagedCatalog = bytes;
  // Pages are 4096 bytes, so page 2 covers offsets 8192 to 12287. Its first 8 bytes are kept and
  // the rest overwritten, and the message must name that page.
  for (std::size_t i = 2 * 4096 + 8; i < 3 * 4096; ++i) damagedCatalog[i] = '\xEE';  // the catalog's definition
  std::string jet3 = bytes;
  jet3[0x14] = 0;
  std::string damagedTable = bytes;
  // Page 16 starts at offset 65536; its first 8 bytes are kept in the same way.
  for (std::size_t i = 16 * 4096 + 8; i < 17 * 4096; ++i) damagedTable[i] = '\xEE';  // 电视直播源's definition

  struct Case {
    std::string path;
    const char* expected;
    StoreErrorCode code;
  };
  // Building this array also writes the damaged files, so they exist before the loop starts.
  const Case cases[] = {
      {dir + "/missing.mdb", "找不到文件", StoreErrorCode::NotFound},
      {dir, "是一个文件夹", StoreErrorCode::NotJet4},
      {writeFile("empty.mdb", ""), "不是 Jet 4", StoreErrorCode::NotJet4},
      {writeFile("text.mdb", std::string(9000, 'a')), "不是 Jet 4", StoreErrorCode::NotJet4},
      {writeFile("jet3.mdb", jet3), "不是 Jet 4", StoreErrorCode::NotJet4},
      {writeFile("truncated.mdb", bytes.substr(0, 4096 + 100)), "", StoreErrorCode::Damaged},
      {writeFile("catalog.mdb", damagedCatalog), "已损坏（第 2 页）", StoreErrorCode::Damaged},
  };
  for (const Case& c : cases) {
    const std::string message = openError(c.path);
    EXPECT_FALSE(message.empty()) << c.path;
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.path << ": " << message;
    // openError returns only the text, so a second open is needed to read the code. Comparing
    // names rather than enum values makes a mismatch readable.
    DbConnection again;
    EXPECT_FALSE(again.OpenAccessFile(c.path));
    EXPECT_STREQ(storeErrorName(again.LastError().code()), storeErrorName(c.code)) << c.path << ": " << message;
  }

  // A damaged table definition is found when the table is first used.
  DbConnection c;
  const std::string table = writeFile("table.mdb", damagedTable);
  // Both outcomes are accepted: the open may succeed and the first statement then name page 16, or
  // the open itself may report the damage.
  if (c.OpenAccessFile(table)) {
    EXPECT_FALSE(c.Execute(g("delete from 电视直播源 where ID = 1")));
    EXPECT_NE(u(c.LastErrorText()).find("已损坏（第 16 页）"), std::string::npos) << u(c.LastErrorText());
  } else {
    EXPECT_NE(u(c.LastErrorText()).find("已损坏"), std::string::npos) << u(c.LastErrorText());
  }
  removeTree(dir);
}

TEST(StoreOpen, FileLockedByAnotherProcess) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/locked.mdb";
  ASSERT_TRUE(writeStoreTemplate(path));
  // The child reports on ready and waits on release, so the order of events rests on the two pipes
  // and not on timing.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here: hold the writer's lock until told.
    const int fd = ::open(path.c_str(), O_RDWR);
    // LOCK_NB makes a failed lock return at once, so the child answers 'n' instead of leaving the
    // parent waiting.
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    ::write(ready[1], &ok, 1);
    char b;
    ::read(release[0], &b, 1);
    ::_exit(0);
  }
  char ok = 0;
  // This read blocks until the child has tried for the lock, so the open below cannot run too
  // early.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const std::string message = openError(path);
  EXPECT_NE(message.find("正被另一个程序使用"), std::string::npos) << message;
  {
    DbConnection refused;
    EXPECT_FALSE(refused.OpenAccessFile(path));
    EXPECT_EQ(refused.LastError().code(), StoreErrorCode::Locked);
  }
  ::write(release[1], "x", 1);
  // The child's lock ends when it exits, so the parent has to wait for it before expecting an open
  // to succeed.
  int status = 0;
  ::waitpid(child, &status, 0);
  DbConnection c;
  EXPECT_TRUE(c.OpenAccessFile(path)) << u(c.LastErrorText());
  // While we hold it, another process is refused in turn.
  auto r = testsupport::runCommand({TIVORA_CLI, "db", "exec", path, "select * from 电视直播源"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("正被另一个程序使用"), std::string::npos) << r.err;
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  c.Close();
  removeTree(dir);
}

TEST(StoreOpen, EnsureStoreFileNeverReplacesWhatIsThere) {
  const std::string dir = makeTempDir();
  const std::string fresh = dir + "/fresh.mdb", existing = dir + "/existing.mdb", folder = dir + "/folder.mdb";
  std::ofstream(existing) << "keep me";
  ::mkdir(folder.c_str(), 0755);
  // The three paths cover the cases of nothing there, a file that is no database, and a folder;
  // only the first may be filled in.
  for (const std::string& p : {fresh, existing, folder}) ensureStoreFile(p);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // A new store is exactly as long as the template.
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), StoreTemplate().size());
  DbConnection c;
  EXPECT_TRUE(c.OpenAccessFile(fresh)) << u(c.LastErrorText());
  EXPECT_EQ(readAll(c).size(), 0u);
  std::ifstream in(existing);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  c.Close();
  removeTree(dir);
}

TEST(StoreOpen, CloseTwiceAndDestroyOpen) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/s.mdb";
  ASSERT_TRUE(writeStoreTemplate(path));
  {
    DbConnection c;
    ASSERT_TRUE(c.OpenAccessFile(path));
    appendRows(c, {{0, "kept", "a", "t", std::nullopt}});
    // Declared after the connection, the cursor is destroyed before it, so it never outlives the
    // connection it was opened on.
    RecordCursor rs;
    ASSERT_TRUE(rs.Open(g("电视直播源"), c, false));
    // Both destroyed open: the connection's close writes the file out.
  }
  DbConnection c;
  ASSERT_TRUE(c.OpenAccessFile(path)) << u(c.LastErrorText());  // the lock was released
  EXPECT_EQ(readAll(c).size(), 1u);
  EXPECT_TRUE(c.Close());
  // A second Close fails and leaves an error text, but has no other effect that a caller must
  // handle.
  EXPECT_FALSE(c.Close());
  EXPECT_FALSE(c.LastErrorText().empty());
  removeTree(dir);
}

TEST(StoreOpen, TheRepositoryReportsWhatKindOfFailureItMet) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/store.mdb";
  ASSERT_TRUE(writeStoreTemplate(path));
  DbConnection c;
  ASSERT_TRUE(c.OpenAccessFile(path)) << u(c.LastErrorText());
  SourceRepository repository(c);
  ASSERT_TRUE(repository.appendBatch({{g("甲"), "http://a", "t", ""}}));

  // A time longer than its Text(255) column is refused, and the refused record is not stored.
  const StoreStatus tooLong = repository.appendBatch({{g("乙"), "http://b", std::string(300, 't'), ""}});
  EXPECT_EQ(tooLong.code(), StoreErrorCode::Constraint) << u(tooLong.text());
  EXPECT_FALSE(tooLong.text().empty());
  std::vector<SourceRecord> records;
  ASSERT_TRUE(repository.loadAll(&records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, g("甲"));

  ASSERT_TRUE(c.Close());
  // The four calls all run while the list is being built, before the first pass of the loop, and
  // each must fail with the closed-connection text.
  for (const StoreStatus& s : {repository.loadAll(&records), repository.updateVerdict(1, g("有效")),
                               repository.deleteInvalid(), repository.appendBatch({{"a", "b", "c", ""}})}) {
    EXPECT_FALSE(s.isOk());
    EXPECT_EQ(s.code(), StoreErrorCode::Other);
    EXPECT_EQ(u(s.text()), "对象关闭时，不允许操作。");
  }
  // records held one row from the earlier load, so this shows that a failed loadAll empties its
  // output instead of leaving old rows in it.
  EXPECT_TRUE(records.empty());
  removeTree(dir);
}

}  // namespace
}  // namespace tivora::storetest
