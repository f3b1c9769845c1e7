// The check history in the sidecar: the latest checks kept per source, the
// stability figures and their packing, a reused ID starting afresh, older
// sidecars gaining the history or having their outcomes repacked with what
// they held intact, and deletes, filters and clearing taking a source's
// history with it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/sidecar/check_history.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/sidecar/stability_reader.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

using Mode = SidecarRepository::OpenMode;

// Literals here are UTF-8, while verdicts, groups and messages pass through the store as GBK, so
// expected texts are converted before comparing.
std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

// The checks are EXPECTs because ASSERT cannot be used in a function that returns a value; callers
// test the returned pointer themselves before using it.
std::unique_ptr<SidecarRepository> openOk(const std::string& path) {
  std::unique_ptr<SidecarRepository> repo;
  const StoreStatus s = SidecarRepository::open(path, Mode::CreateIfMissing, &repo);
  EXPECT_TRUE(s) << utf8FromGbk(s.text());
  return repo;
}

// A reader of the sidecar at `path`, on a connection of its own.
StabilityReader readerOf(const std::string& path) {
  std::unique_ptr<SidecarRepository> repo;
  EXPECT_TRUE(SidecarRepository::open(path, Mode::ExistingOnly, &repo));
  StabilityReader reader;
  // The repository is handed over by move, so nothing here keeps a second hold on the connection
  // once the reader is returned.
  const StoreStatus s = StabilityReader::open(std::move(repo), &reader);
  EXPECT_TRUE(s) << utf8FromGbk(s.text());
  return reader;
}

// "none" stands for no matching row, which keeps it apart from the empty text that stabilityText
// gives for a window with no checks in it.
std::string stabilityOf(StabilityReader& reader, long long id, const std::string& address) {
  const std::optional<RecentOutcomes> recent = reader.recentOf(id, address);
  return recent ? stabilityText(*recent) : "none";
}

// Asks SQLite directly, so the number is what the file holds and does not pass through the
// repository. If the prepare or the step fails, -1 comes back and matches no expected version.
int userVersion(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int(stmt, 0);
  }
  // Finalizing comes before closing, since sqlite3_close refuses a connection with a live
  // statement; a null statement left by a failed prepare is harmless here.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return version;
}

CheckRecord check(long long id, const std::string& address, long long at, CheckOutcome outcome) {
  CheckRecord r;
  r.id = id;
  r.addressKey = addressKey(address);
  r.atMs = at;
  r.outcome = outcome;
  // Measured figures go with a valid outcome alone; the other outcomes keep the defaults of
  // CheckRecord.
  if (outcome == CheckOutcome::Valid) {
    r.delayMs = 300;
    r.width = 640;
    r.height = 360;
    r.bitrate = 1200000;
  }
  return r;
}

TEST(CheckHistory, VerdictTextsAndStabilityFigures) {
  EXPECT_EQ(outcomeOfVerdict(g("有效 350MS 宽:640 高:360")), CheckOutcome::Valid);
  EXPECT_EQ(outcomeOfVerdict(g("失效")), CheckOutcome::Invalid);
  EXPECT_EQ(outcomeOfVerdict(g("超时")), CheckOutcome::TimedOut);
  // A check still running, like an empty verdict, is no outcome, so neither can count for or
  // against a source.
  EXPECT_EQ(outcomeOfVerdict(g("检测中...")), std::nullopt);
  EXPECT_EQ(outcomeOfVerdict(""), std::nullopt);

  RecentOutcomes recent;
  EXPECT_EQ(stabilityText(recent), "");
  recent.push(CheckOutcome::Valid);
  recent.push(CheckOutcome::TimedOut);
  EXPECT_EQ(stabilityText(recent), "1/2");
  // With the two already held this makes 14 pushes. The window drops the oldest four: the valid,
  // the timeout and the first two of the four invalid ones.
  for (int i = 0; i < 12; ++i) recent.push(i < 4 ? CheckOutcome::Invalid : CheckOutcome::Valid);
  // Only the last ten count: 2 invalid, then 8 valid.
  EXPECT_EQ(stabilityText(recent), "8/10");
  // Position 0 is the oldest check still held, so the two invalid ones sit at 0 and 1 and the
  // valid ones start at 2.
  EXPECT_EQ(recent.at(0), CheckOutcome::Invalid);
  EXPECT_EQ(recent.at(2), CheckOutcome::Valid);
  // One more push drops the invalid check at 0. One invalid, eight valid and one timeout remain,
  // so the figure stays 8/10 while the newest entry, at 9, changes.
  recent.push(CheckOutcome::TimedOut);
  EXPECT_EQ(recent.at(9), CheckOutcome::TimedOut);
  EXPECT_EQ(stabilityText(recent), "8/10");
  // Packing must lose neither the order nor the count, and a packed 0 reads back as the empty
  // window, not as an error.
  EXPECT_EQ(RecentOutcomes::fromPacked(recent.packed()), recent);
  EXPECT_EQ(RecentOutcomes::fromPacked(0), RecentOutcomes());

  // Numbers a damaged sidecar might hold are no packing.
  for (long long bad : {-1LL, 1LL << 24, 11LL << 20, (1LL << 20) | 0b0111, (2LL << 20) | 0b0100, 1LL << 20}) {
    // Each bad number must be refused outright, not read as a shortened window; the streamed value
    // tells which one failed.
    EXPECT_EQ(RecentOutcomes::fromPacked(bad), std::nullopt) << bad;
  }

  // The time is in milliseconds since 1970 and is printed in UTC, so the expected line does not
  // depend on the machine's time zone. The bitrate 1200000 is shown as 1200kbps.
  CheckRecord r = check(1, "http://a", 1797437005000, CheckOutcome::Valid);
  EXPECT_EQ(utf8FromGbk(historyLine(r)), "2026-12-16 16:03:25 UTC 有效 延迟:300MS 640x360 1200kbps");
  // The record still carries its 300 ms and 640x360, yet the line leaves them out: the outcome
  // decides whether figures are printed.
  r.outcome = CheckOutcome::TimedOut;
  EXPECT_EQ(utf8FromGbk(historyLine(r)), "2026-12-16 16:03:25 UTC 超时");
}

TEST(CheckHistory, KeepsTheLatestChecksOfEachSourceAndItsStability) {
  test::TempDir dir;
  auto repo = openOk(dir.file("h.sqlite"));
  ASSERT_TRUE(repo);
  std::vector<CheckRecord> batch;
  // Times run from 1000 to 1006, and the checks at i = 2 and i = 5 are invalid, which makes five
  // valid out of seven.
  for (int i = 0; i < 7; ++i) {
    batch.push_back(check(5, "http://a", 1000 + i, i % 3 == 2 ? CheckOutcome::Invalid : CheckOutcome::Valid));
  }
  batch.push_back(check(9, "http://b", 50, CheckOutcome::TimedOut));
  // The limit of 4 applies to each source by itself: ID 5 loses its checks at 1000, 1001 and 1002,
  // while ID 9 keeps its single one.
  ASSERT_TRUE(repo->appendHistory(batch, 4));

  std::vector<CheckRecord> all;
  // ID 0 asks for all sources and a limit of 0 for all their checks. Rows come by ID, then by
  // time, which is why ID 9's check at 50 is last although it is the earliest.
  ASSERT_TRUE(repo->loadHistory(0, 0, &all));
  ASSERT_EQ(all.size(), 5u);  // four of ID 5, one of ID 9
  EXPECT_EQ(all[0].atMs, 1003);
  EXPECT_EQ(all[3].atMs, 1006);
  EXPECT_EQ(all[4].id, 9);
  EXPECT_EQ(all[0].bitrate, 1200000);
  std::vector<CheckRecord> lastTwo;
  // A limit picks the newest checks but still returns them oldest first.
  ASSERT_TRUE(repo->loadHistory(5, 2, &lastTwo));
  ASSERT_EQ(lastTwo.size(), 2u);
  EXPECT_EQ(lastTwo[0].atMs, 1005);
  EXPECT_EQ(lastTwo[1].atMs, 1006);

  {
    StabilityReader stability = readerOf(dir.file("h.sqlite"));
    EXPECT_EQ(stabilityOf(stability, 2, "http://a"), "none");
    // The stability window is longer than the kept history here: all seven count.
    EXPECT_EQ(stabilityOf(stability, 5, "http://a"), "5/7");
    // The ID is held but under another address, so it does not match; the next line shows that the
    // failed lookup did not use up the row.
    EXPECT_EQ(stabilityOf(stability, 9, "http://other"), "none");
    EXPECT_EQ(stabilityOf(stability, 9, "http://b"), "0/1");
    EXPECT_EQ(stabilityOf(stability, 12, "http://b"), "none");
    // Asked out of order, the read starts again.
    EXPECT_EQ(stabilityOf(stability, 5, "http://a"), "5/7");
    // Lookups that found nothing are ordinary answers and leave the reader's status good.
    EXPECT_TRUE(stability.status());
  }

  // ID 9 reused for another address: the old source's checks are gone.
  ASSERT_TRUE(repo->appendHistory({check(9, "http://c", 60, CheckOutcome::Valid)}, 4));
  // Loading replaces what the vector held, so the five records from before do not add to the
  // count.
  ASSERT_TRUE(repo->loadHistory(9, 0, &all));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].addressKey, addressKey("http://c"));
  StabilityReader stability = readerOf(dir.file("h.sqlite"));
  // The figure would be 1/2 if the timeout recorded under the old address had carried over.
  EXPECT_EQ(stabilityOf(stability, 9, "http://c"), "1/1");
}

TEST(CheckHistory, AnOlderSidecarGainsTheHistoryAndKeepsItsGroupsAndSubscriptions) {
  test::TempDir dir;
  const std::string path = dir.file("old.sqlite");
  sqlite3* db = nullptr;
  // The old layout is made with plain SQLite so that no current code shapes it: it has two tables,
  // none of them for history, and is marked as version 2.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE source_extras (id INTEGER PRIMARY KEY, address INTEGER NOT NULL, grp BLOB NOT NULL);"
                         "CREATE TABLE subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, url BLOB NOT NULL UNIQUE);"
                         "INSERT INTO subscriptions (url) VALUES (CAST('http://list' AS BLOB));"
                         "PRAGMA user_version=2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    auto repo = openOk(path);
    ASSERT_TRUE(repo);
    ASSERT_TRUE(repo->setGroups({{3, "http://a", g("组")}}));
  }
  // Written as version 2 would have, then upgraded in place.
  auto repo = openOk(path);
  ASSERT_TRUE(repo);
  std::vector<SidecarRepository::Subscription> subs;
  ASSERT_TRUE(repo->listSubscriptions(&subs));
  // This row was put in by the raw SQL above, so finding it shows that the old content outlived
  // the upgrade.
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].url, "http://list");
  SourceGroups groups;
  ASSERT_TRUE(repo->loadGroups(&groups));
  EXPECT_EQ(groups.groupOf(3, "http://a"), g("组"));
  // The layout built above had no table for this record, so the append succeeds just when the
  // upgrade has added one.
  ASSERT_TRUE(repo->appendHistory({check(3, "http://a", 1, CheckOutcome::Valid)}, 30));
  std::vector<CheckRecord> all;
  ASSERT_TRUE(repo->loadHistory(0, 0, &all));
  EXPECT_EQ(all.size(), 1u);
}

TEST(CheckHistory, ASchema3SidecarHasItsOutcomesRepackedAndKeepsWhatItHeld) {
  test::TempDir dir;
  const std::string path = dir.file("v3.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The schema-3 layout: one outcome per byte, oldest first.
  const std::string a = std::to_string(addressKey("http://a"));
  // Rows written by hand need the same address keys the program computes, or the later lookups by
  // address would find nothing.
  const std::string b = std::to_string(addressKey("http://b"));
  const std::string c = std::to_string(addressKey("http://c"));
  const std::string fill =
      "CREATE TABLE source_extras (id INTEGER PRIMARY KEY, address INTEGER NOT NULL, grp BLOB NOT NULL);"
      "CREATE TABLE subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, url BLOB NOT NULL UNIQUE);"
      "CREATE TABLE history (id INTEGER NOT NULL, at INTEGER NOT NULL, address INTEGER NOT NULL,"
      " verdict INTEGER NOT NULL, delay_ms INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,"
      " bitrate INTEGER NOT NULL, PRIMARY KEY (id, at)) WITHOUT ROWID;"
      "CREATE TABLE recent_checks (id INTEGER PRIMARY KEY, address INTEGER NOT NULL, outcomes BLOB NOT NULL);"
      "INSERT INTO source_extras VALUES (3, " + a + ", CAST('news' AS BLOB));"
      "INSERT INTO history VALUES (3, 1, " + a + ", 2, 0, 0, 0, 0);"
      "INSERT INTO recent_checks VALUES (3, " + a + ", x'01010203');"
      // Twelve outcomes: only the latest ten stay (two invalid, eight valid).
      "INSERT INTO recent_checks VALUES (4, " + b + ", x'030302020101010101010101');"
      // A stray byte is no outcome; nothing but stray bytes is no row.
      "INSERT INTO recent_checks VALUES (5, " + c + ", x'0109');"
      "INSERT INTO recent_checks VALUES (6, " + c + ", x'00');"
      "PRAGMA user_version=3;";
  // All statements go through one call, which stops at the first that fails, so a good result
  // means the whole layout is in place.
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  {
    auto repo = openOk(path);
    ASSERT_TRUE(repo);
    SourceGroups groups;
    ASSERT_TRUE(repo->loadGroups(&groups));
    EXPECT_EQ(groups.groupOf(3, "http://a"), "news");
    std::vector<CheckRecord> all;
    ASSERT_TRUE(repo->loadHistory(0, 0, &all));
    EXPECT_EQ(all.size(), 1u);
  }
  // Read after the block has closed the repository, so the number is what the upgrade left in the
  // file.
  EXPECT_EQ(userVersion(path), SidecarRepository::kSchemaVersion);
  {
    StabilityReader stability = readerOf(path);
    // The bytes 01 01 02 03 are two valid checks, an invalid one and a timeout: 2 of 4.
    EXPECT_EQ(stabilityOf(stability, 3, "http://a"), "2/4");
    EXPECT_EQ(stabilityOf(stability, 4, "http://b"), "8/10");
    // The byte 09 is dropped from the total as well, which gives 1/1 and not 1/2.
    EXPECT_EQ(stabilityOf(stability, 5, "http://c"), "1/1");
    EXPECT_EQ(stabilityOf(stability, 6, "http://c"), "none");
  }
  // The repacked outcomes go on from where they were.
  auto repo = openOk(path);
  ASSERT_TRUE(repo);
  std::vector<RecentOutcomes> after;
  // The last argument receives each touched source's window as it stands after the append; one
  // source was checked, so one window comes back.
  ASSERT_TRUE(repo->appendHistory({check(3, "http://a", 2, CheckOutcome::Valid)}, 30, &after));
  ASSERT_EQ(after.size(), 1u);
  // The 2/4 carried over from the old layout plus one valid check makes 3/5.
  EXPECT_EQ(stabilityText(after[0]), "3/5");
  // The timeout was the fourth byte of the old row and is still the fourth entry, so repacking
  // kept the order.
  EXPECT_EQ(after[0].at(3), CheckOutcome::TimedOut);
  // The upgraded history keeps reasons: the old check has none, a new one
  // its own, and the reload's reader gives the latest.
  CheckRecord denied = check(3, "http://a", 3, CheckOutcome::Invalid);
  // The check helper sets no reason, so it is given here by hand.
  denied.reason = CheckReason::AccessDenied;
  ASSERT_TRUE(repo->appendHistory({denied}, 30));
  std::vector<CheckRecord> all;
  ASSERT_TRUE(repo->loadHistory(3, 0, &all));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].reason, CheckReason::None);
  EXPECT_EQ(all[2].reason, CheckReason::AccessDenied);
  // The first 24 bytes are the date, the time and "UTC" with their spaces, all ASCII, so the cut
  // cannot split a Chinese character.
  EXPECT_EQ(utf8FromGbk(historyLine(all[2])).substr(24), "失效 拒绝访问(可能限制地区)");
  repo.reset();
  StabilityReader stability = readerOf(path);
  CheckReason latest = CheckReason::None;
  // The reason starts as None, so the match below can only come from the reader having filled it
  // in.
  ASSERT_TRUE(stability.recentOf(3, "http://a", &latest));
  EXPECT_EQ(latest, CheckReason::AccessDenied);
}

TEST(CheckHistory, DeletesFiltersAndClearingTakeTheHistoryWithThem) {
  test::TempDir dir;
  const std::string storePath = dir.file("节目源.mdb");
  ASSERT_TRUE(writeStoreTemplate(storePath));
  DbConnection store;
  ASSERT_TRUE(openSourceStore(store, storePath));
  std::vector<long long> ids;
  // The first row is stored with the invalid verdict so that the later filter has something to
  // remove.
  ASSERT_TRUE(SourceRepository(store).appendBatch(
      {{"n", "http://a", "t", g("失效")}, {"n", "http://b", "t", ""}, {"n", "http://c", "t", ""}}, &ids));
  CheckHistoryLog log(store);
  const char* addresses[] = {"http://a", "http://b", "http://c"};
  // Three sources with two checks each, at times 10 and 11, give the six records counted below.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(log.append(check(ids[i], addresses[i], 10 + k, CheckOutcome::Valid), 30));
  }
  const auto historyOf = [&](long long id) {
    std::vector<CheckRecord> records;
    EXPECT_TRUE(sidecarLoadHistory(store, id, 0, &records));
    return records.size();
  };
  EXPECT_EQ(historyOf(0), 6u);

  std::vector<long long> deleted;
  ASSERT_TRUE(SourceRepository(store).deleteIds({ids[2]}, &deleted));
  // Deleting table rows and forgetting their history are two calls; the IDs the first reports as
  // deleted are what the second works from.
  ASSERT_TRUE(sidecarForgetIds(store, deleted));
  EXPECT_EQ(historyOf(ids[2]), 0u);
  {
    SourceGroups groups;
    StabilityReader stability;
    ASSERT_TRUE(sidecarLoadExtras(store, &groups, &stability));
    EXPECT_EQ(stabilityOf(stability, ids[0], "http://a"), "2/2");
    EXPECT_EQ(stabilityOf(stability, ids[2], "http://c"), "none");
  }

  // The filter goes by the verdict in the table, not by the history: the first row goes although
  // both its recorded checks were valid.
  ASSERT_TRUE(SourceRepository(store).deleteInvalid());
  // The filter hands back no IDs here, so the sidecar is brought in step by comparing it with the
  // rows still in the table.
  ASSERT_TRUE(sidecarKeepTableRows(store));
  EXPECT_EQ(historyOf(ids[0]), 0u);
  EXPECT_EQ(historyOf(ids[1]), 2u);

  ASSERT_TRUE(SourceRepository(store).clearAll());
  ASSERT_TRUE(sidecarForgetAll(store));
  EXPECT_EQ(historyOf(0), 0u);
  SourceGroups groups;
  StabilityReader stability;
  ASSERT_TRUE(sidecarLoadExtras(store, &groups, &stability));
  EXPECT_EQ(stabilityOf(stability, ids[1], "http://b"), "none");
  store.Close();
}

TEST(CheckHistory, ADamagedSidecarFailsEachAppendWithTheTableAloneMessage) {
  test::TempDir dir;
  const std::string path = dir.file("bad.sqlite");
  // The stream is a temporary, closed at the end of the statement, so all 4096 bytes are on disk
  // before the log opens the file. They do not start with SQLite's header.
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  CheckHistoryLog log(path);
  const StoreStatus s = log.append(check(1, "http://a", 1, CheckOutcome::Valid), 30);
  EXPECT_FALSE(s);
  EXPECT_NE(utf8FromGbk(s.text()).find("程序照常只用数据表工作"), std::string::npos);
  // A second append must fail as well: the first failure must not leave the log reporting success
  // for checks it has not kept.
  EXPECT_FALSE(log.append(check(1, "http://a", 2, CheckOutcome::Valid), 30));
}

}  // namespace
}  // namespace tivora
