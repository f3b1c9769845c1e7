// `tivora-cli history` and `tivora-cli prune` over a store whose sidecar
// holds a known history.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/past_checks.h"
#include "tests/support/run_cli.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using testsupport::runCli;

class CliHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("s.mdb");
    ASSERT_TRUE(writeStoreTemplate(path_));
    DbConnection store;
    ASSERT_TRUE(openSourceStore(store, path_));
    // IDs 1..4: a live "a", a dead "a", a dead "b", a once-valid "a".
    std::vector<long long> ids;
    ASSERT_TRUE(SourceRepository(store).appendBatch(
        {{"a", "http://1", "t", ""}, {"a", "http://2", "t", ""}, {"b", "http://3", "t", ""}, {"a", "http://4", "t", ""}},
        &ids));
    // Row i belongs to ids[i], oldest check first. Sources 2 and 3 fail both checks, while 4 was
    // valid once, which is what sets the two prune filters apart.
    const std::vector<std::vector<CheckOutcome>> checks = {
        {CheckOutcome::Valid, CheckOutcome::Valid},
        {CheckOutcome::Invalid, CheckOutcome::TimedOut},
        {CheckOutcome::Invalid, CheckOutcome::Invalid},
        {CheckOutcome::Valid, CheckOutcome::Invalid}};
    CheckHistoryLog log(store);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      long long at = 1797437005000;  // 2026-12-16 16:03:25 UTC
      for (CheckOutcome o : checks[i]) {
        CheckRecord r;
        r.id = ids[i];
        r.addressKey = addressKey("http://" + std::to_string(i + 1));
        r.atMs = at;
        // One minute later, so the second check of each source prints as 16:04:25.
        at += 60000;
        r.outcome = o;
        // Only a valid check carries measurements; the bitrate of 1500000 is printed as 1500kbps.
        if (o == CheckOutcome::Valid) {
          r.delayMs = 250;
          r.width = 640;
          r.height = 360;
          r.bitrate = 1500000;
        }
        ASSERT_TRUE(log.append(r, 30));
      }
    }
    // The commands open this path from another process, so the connection is closed first.
    ASSERT_TRUE(store.Close());
  }

  test::TempDir dir_;
  std::string path_;
};

TEST_F(CliHistory, PrintsTheChecksOfAllOrOneSource) {
  int status = -1;
  std::string out = runCli("history " + path_ + " --id 1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "1\t2026-12-16 16:03:25 UTC 有效 延迟:250MS 640x360 1500kbps\n"
            "1\t2026-12-16 16:04:25 UTC 有效 延迟:250MS 640x360 1500kbps\n");
  // Each source now gives only its newest check, in ID order; source 4 therefore shows its failure
  // and not the earlier success.
  out = runCli("history " + path_ + " --last 1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "1\t2026-12-16 16:04:25 UTC 有效 延迟:250MS 640x360 1500kbps\n"
            "2\t2026-12-16 16:04:25 UTC 超时\n"
            "3\t2026-12-16 16:04:25 UTC 失效\n"
            "4\t2026-12-16 16:04:25 UTC 失效\n");
}

TEST_F(CliHistory, PruneRunsEachFilterAndTakesTheHistoryAlong) {
  int status = -1;
  // An invalid and a timed-out check both count as dead, so 2 and 3 go. Sources 1 and 4 each have
  // a valid check among their last two and stay. The IDs removed follow the count.
  EXPECT_EQ(runCli("prune " + path_ + " --dead-in-last 2", &status), "removed 2\n2\n3\n");
  EXPECT_EQ(status, 0);
  // Only the name "a" is left, with sources 1 and 4. Two valid checks beat one, so 4 is removed.
  EXPECT_EQ(runCli("prune " + path_ + " --keep-best 1", &status), "removed 1\n4\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runCli("prune " + path_ + " --keep-best 1", &status), "removed 0\n");
  const std::string left = runCli("history " + path_, &status);
  EXPECT_EQ(status, 0);
  // This pattern sees source 2 only after another line; the next check makes source 1 the first
  // line.
  EXPECT_EQ(left.find("\n2\t"), std::string::npos);
  EXPECT_EQ(left.rfind("1\t", 0), 0u) << left;
  // Two lines are the two checks of source 1, so the history of the removed sources went with
  // them.
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 2);
}

TEST_F(CliHistory, BadArgumentsAndMissingFilesExitWithTwo) {
  for (const std::string args :
       {"history", "history /nonexistent/x.mdb", "history FILE --id", "history FILE --id 0", "history FILE --last x",
        "history FILE --what", "prune FILE", "prune FILE --keep-best 0", "prune FILE --dead-in-last",
        "prune FILE --keep-best 2 --dead-in-last 2", "prune /nonexistent/x.mdb --keep-best 2"}) {
    std::string command = args;
    // FILE stands for the fixture's store; a command without it runs unchanged.
    if (const std::size_t at = command.find("FILE"); at != std::string::npos) command.replace(at, 4, path_);
    int status = -1;
    runCli(command, &status);
    EXPECT_EQ(status, 2) << args;
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A store made anew beside the sidecar of another one: the same IDs stand
// for other addresses. No row gets the checks or the group kept for another
// address under its ID.
TEST_F(CliHistory, ASidecarWhoseIdsPointAtOtherAddressesGivesThoseRowsNothing) {
  {
    DbConnection store;
    ASSERT_TRUE(openSourceStore(store, path_));
    std::vector<SourceGroup> groups;
    for (long long id = 1; id <= 4; ++id) groups.push_back({id, "http://" + std::to_string(id), gbkFromUtf8("旧组")});
    ASSERT_TRUE(sidecarStoreGroups(store, groups));
    ASSERT_TRUE(store.Close());
  }
  // Another store: ID 1 and 3 stand for other addresses, 2 for the same one.
  const std::string other = dir_.file("other.mdb");
  ASSERT_TRUE(writeStoreTemplate(other));
  {
    DbConnection store;
    ASSERT_TRUE(openSourceStore(store, other));
    ASSERT_TRUE(SourceRepository(store).appendBatch(
        {{"x", "http://other/1", "t", ""}, {"a", "http://2", "t", ""}, {"y", "http://other/3", "t", ""}}));
    ASSERT_TRUE(store.Close());
  }
  std::filesystem::copy_file(sidecarPathFor(path_), sidecarPathFor(other));

  int status = -1;
  EXPECT_EQ(runCli("history " + other + " --id 1", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runCli("history " + other + " --id 4", &status), "");  // no such row
  EXPECT_EQ(status, 0);
  const std::string two = "2\t2026-12-16 16:03:25 UTC 失效\n2\t2026-12-16 16:04:25 UTC 超时\n";
  EXPECT_EQ(runCli("history " + other + " --id 2", &status), two);
  EXPECT_EQ(runCli("history " + other, &status), two);
  EXPECT_EQ(status, 0);

  runCli("export " + other + " " + dir_.file("out") + " --format m3u", &status);
  EXPECT_EQ(status, 0);
  const std::string playlist = fileText(dir_.file("out.m3u"));
  EXPECT_NE(playlist.find("group-title=\"旧组\",a\nhttp://2\n"), std::string::npos) << playlist;
  EXPECT_EQ(playlist.find("group-title"), playlist.rfind("group-title")) << playlist;  // that row's only
  DbConnection store;
  ASSERT_TRUE(openSourceStore(store, other));
  std::vector<CheckRecord> checks;
  ASSERT_TRUE(sidecarLoadHistoryOf(store, 1, "http://other/1", 0, &checks));
  EXPECT_TRUE(checks.empty());
  ASSERT_TRUE(sidecarLoadHistoryOf(store, 2, "http://2", 0, &checks));
  EXPECT_EQ(checks.size(), 2u);
  ASSERT_TRUE(store.Close());
}

// `db create` never empties a store by surprise; --force replaces the file
// and its sidecar together, so no old check attaches to a new row.
TEST_F(CliHistory, DbCreateRefusesAnExistingStoreAndForceReplacesItWithItsSidecar) {
  const std::string sidecar = sidecarPathFor(path_);
  const std::string before = fileText(path_);
  ASSERT_TRUE(exists(sidecar));
  const std::string folder = dir_.file("folder.mdb");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string lone = dir_.file("lone.mdb");  // gone, its sidecar left
  std::filesystem::copy_file(sidecar, sidecarPathFor(lone));
  struct Case {
    const char* what;
    std::string args;
  } refused[] = {
      {"an existing store", "db create " + path_},
      {"a sidecar left without its store", "db create " + lone},
      {"a folder", "db create --force " + folder},
      {"a folder without --force", "db create " + folder},
  };
  for (const Case& c : refused) {
    const auto r = testsupport::runCommand({"/bin/sh", "-c", std::string(TIVORA_CLI) + " " + c.args});
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_NE(r.err.find("tivora-cli db create: "), std::string::npos) << c.what << ": " << r.err;
  }
  EXPECT_FALSE(exists(lone));
  {
    // A store another program holds is not replaced either.
    DbConnection holder;
    ASSERT_TRUE(openSourceStore(holder, path_));
    int status = -1;
    runCli("db create --force " + path_, &status);
    EXPECT_EQ(status, 2);
    ASSERT_TRUE(holder.Close());
  }
  EXPECT_TRUE(fileText(path_) == before);
  EXPECT_TRUE(exists(sidecar));
  int status = -1;
  EXPECT_EQ(runCli("history " + path_ + " --id 1", &status).empty(), false);

  runCli("db create --force " + path_, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists(sidecar));
  EXPECT_FALSE(exists(sidecar + "-wal"));
  const std::vector<std::uint8_t> empty = StoreTemplate();
  EXPECT_TRUE(fileText(path_) == std::string(empty.begin(), empty.end()));
  // A new row with ID 1 and the old one's address has no past.
  {
    DbConnection store;
    ASSERT_TRUE(openSourceStore(store, path_));
    std::vector<long long> ids;
    ASSERT_TRUE(SourceRepository(store).appendBatch({{"a", "http://1", "t", ""}}, &ids));
    EXPECT_EQ(ids, std::vector<long long>{1});
    ASSERT_TRUE(store.Close());
  }
  EXPECT_EQ(runCli("history " + path_ + " --id 1", &status), "");
  EXPECT_EQ(status, 0);
  runCli("db create --force " + lone, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists(sidecarPathFor(lone)));
}

// A source of the store with the checks it has had, and its group if any.
struct CheckedRow {
  const char* name;
  const char* address;
  std::vector<CheckOutcome> checks;
  const char* group = "";
};

// The rows appended to the store at `path` in order, each with its checks;
// the groups are stored only when a row has one.
void writeCheckedRows(const std::string& path, const std::vector<CheckedRow>& rows) {
  DbConnection store;
  ASSERT_TRUE(openSourceStore(store, path));
  std::vector<NewSource> records;
  for (const CheckedRow& r : rows) records.push_back({r.name, r.address, "t", ""});
  std::vector<long long> ids;
  ASSERT_TRUE(SourceRepository(store).appendBatch(records, &ids));
  std::vector<SourceGroup> groups;
  CheckHistoryLog log(store);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (*rows[i].group != 0) groups.push_back({ids[i], rows[i].address, rows[i].group});
    ASSERT_TRUE(testsupport::appendCheckRun(log, ids[i], rows[i].address, rows[i].checks));
  }
  if (!groups.empty()) {
    ASSERT_TRUE(sidecarStoreGroups(store, groups));
  }
  ASSERT_TRUE(store.Close());
}

// Names A, B, A, C, B of mixed quality: names keep their first-seen order,
// each name's best source comes first, and --per-name keeps the best.
TEST(CliExportBestFirst, NamesKeepTheirOrderEachBestFirstAndPerNameIsHonoured) {
  test::TempDir dir;
  const std::string path = dir.file("s.mdb");
  ASSERT_TRUE(writeStoreTemplate(path));
  const std::vector<CheckedRow> rows = {
      {"A", "http://a1", {CheckOutcome::Invalid, CheckOutcome::Invalid}},
      {"B", "http://b1", {CheckOutcome::Valid, CheckOutcome::Valid}},
      {"A", "http://a2", {CheckOutcome::Valid, CheckOutcome::Valid}},
      {"C", "http://c1", {}},
      {"B", "http://b2", {CheckOutcome::Valid, CheckOutcome::TimedOut}},
  };
  ASSERT_NO_FATAL_FAILURE(writeCheckedRows(path, rows));
  const auto exported = [&](const std::string& options) {
    int status = -1;
    runCli("export " + path + " " + dir.file("out") + " --format txt " + options, &status);
    EXPECT_EQ(status, 0) << options;
    std::ifstream in(dir.file("out.txt"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.substr(std::min<std::size_t>(3, text.size()));  // after the byte-order mark
  };
  EXPECT_EQ(exported(""), "A,http://a1\r\nB,http://b1\r\nA,http://a2\r\nC,http://c1\r\nB,http://b2\r\n");
  EXPECT_EQ(exported("--best-first"),
            "A,http://a2\r\nA,http://a1\r\nB,http://b1\r\nB,http://b2\r\nC,http://c1\r\n");
  EXPECT_EQ(exported("--best-first --per-name 1"), "A,http://a2\r\nB,http://b1\r\nC,http://c1\r\n");
  EXPECT_EQ(exported("--per-name 1 --select all"), "A,http://a2\r\nB,http://b1\r\nC,http://c1\r\n");
  for (const char* bad : {"--per-name 0", "--per-name", "--per-name x"}) {
    int status = -1;
    runCli("export " + path + " " + dir.file("out") + " --format txt " + bad, &status);
    EXPECT_EQ(status, 2) << bad;
  }
}

// A name with a source that only failed and one never checked, and a name
// whose sources sit in two groups: keeping one of each name keeps the
// unchecked source, and the limit counts the name once across its groups,
// in prune and in the best-first export alike.
TEST(CliBestOfName, TheUncheckedOutranksTheDeadAndTheLimitSpansGroups) {
  test::TempDir dir;
  const std::string path = dir.file("s.mdb");
  ASSERT_TRUE(writeStoreTemplate(path));
  const std::vector<CheckedRow> rows = {
      {"A", "http://a1", {CheckOutcome::Invalid, CheckOutcome::TimedOut}, ""},
      {"A", "http://a2", {}, ""},
      {"B", "http://b1", {CheckOutcome::Valid, CheckOutcome::Invalid}, "g1"},
      {"B", "http://b2", {CheckOutcome::Valid, CheckOutcome::Valid}, "g2"},
  };
  ASSERT_NO_FATAL_FAILURE(writeCheckedRows(path, rows));
  int status = -1;
  runCli("export " + path + " " + dir.file("out") + " --format txt --select all --per-name 1", &status);
  ASSERT_EQ(status, 0);
  std::ifstream in(dir.file("out.txt"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "\xEF\xBB\xBF" "A,http://a2\r\ng2,#genre#\r\nB,http://b2\r\n");

  EXPECT_EQ(runCli("prune " + path + " --keep-best 1", &status), "removed 2\n1\n3\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tivora
