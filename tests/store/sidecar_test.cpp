// The sidecar beside the store: created when missing, reopened with what it
// holds, refused (with a message that the table alone still works) when it
// is damaged or from a newer program, keyed by ID and address, and kept in
// step with deletes, filters and emptying the table.
#include "store/sidecar/sidecar_repository.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/first_layout_sidecar.h"

namespace tivora {
namespace {

using Mode = SidecarRepository::OpenMode;

std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

// A good status does not promise a repository: with ExistingOnly or ReadOnly a missing file gives
// success and a null pointer, so callers check the pointer too.
std::unique_ptr<SidecarRepository> openOk(const std::string& path, Mode mode = Mode::CreateIfMissing) {
  std::unique_ptr<SidecarRepository> repo;
  const StoreStatus s = SidecarRepository::open(path, mode, &repo);
  EXPECT_TRUE(s) << utf8FromGbk(s.text());
  return repo;
}

// Truncates whatever was there, and the temporary stream is closed when the statement ends, so the
// next open sees the complete bytes.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The failure text names the file and says the table alone still works.
void expectTableAloneMessage(const StoreStatus& s, const std::string& path) {
  EXPECT_FALSE(s);
  // Converting the whole message back to UTF-8 lets a path with Chinese characters be searched for
  // as the test wrote it.
  const std::string text = utf8FromGbk(s.text());
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_NE(text.find("程序照常只用数据表工作"), std::string::npos) << text;
}

TEST(SidecarPlace, NamedAfterTheStoreBesideIt) {
  EXPECT_EQ(sidecarPathFor("/opt/tivora/节目源.mdb"), "/opt/tivora/节目源.tivora.sqlite");
  // Only the last extension is replaced, whatever its case, so the ".v2" stays part of the name.
  EXPECT_EQ(sidecarPathFor("/x/list.v2.KVB"), "/x/list.v2.tivora.sqlite");
  // A dot in a folder's name is not an extension: the suffix is added after "store" and the folder
  // is left alone.
  EXPECT_EQ(sidecarPathFor("/x.d/store"), "/x.d/store.tivora.sqlite");
  // A name that is nothing but a leading dot and letters counts as having no extension, so all of
  // it is kept.
  EXPECT_EQ(sidecarPathFor("/x/.mdb"), "/x/.mdb.tivora.sqlite");
  PlaceFacts facts;
  facts.programDir = "/p";
  facts.programDirWritable = true;
  EXPECT_EQ(chooseFilePlaces(facts).sidecarPath, "/p/节目源.tivora.sqlite");
  // Once the program's folder cannot be written, the sidecar moves to the data folder under the
  // user's home.
  facts.programDirWritable = false;
  facts.home = "/h";
  EXPECT_EQ(chooseFilePlaces(facts).sidecarPath, "/h/.local/share/Tivora/节目源.tivora.sqlite");
}

TEST(Sidecar, CreatedWhenMissingAndReopenedWithItsGroups) {
  test::TempDir dir;
  const std::string path = dir.file("s.tivora.sqlite");
  std::unique_ptr<SidecarRepository> none;
  // A missing file is no error in this mode: the status is good, the pointer stays null and
  // nothing appears on disk.
  ASSERT_TRUE(SidecarRepository::open(path, Mode::ExistingOnly, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    auto repo = openOk(path);
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->setGroups({{1, g("http://a/1$线路1"), g("央视频道")}, {2, "http://b", g("卫视")},
                                 {3, "", g("空地址")}, {4, "http://d", ""}}));
  }
  auto repo = openOk(path, Mode::ExistingOnly);
  ASSERT_NE(repo, nullptr);
  SourceGroups groups;
  ASSERT_TRUE(repo->loadGroups(&groups));
  // Four entries were given and three are held: an empty address is a usable key, while an entry
  // with an empty group is not counted.
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.groupOf(1, g("http://a/1$线路1")), g("央视频道"));
  EXPECT_EQ(groups.groupOf(2, "http://b"), g("卫视"));
  EXPECT_EQ(groups.groupOf(3, ""), g("空地址"));
  // An unknown entry also answers with the empty text, so it is the count above that shows this
  // one was not held.
  EXPECT_EQ(groups.groupOf(4, "http://d"), "");

  // WAL and the schema version, read by SQLite itself.
  sqlite3* db = nullptr;
  // WAL mode is recorded in the database file itself, so a separate connection reports it too.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  // The same variable takes the next statement, so this one has to be released first or its handle
  // would be lost and block the close.
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), SidecarRepository::kSchemaVersion);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A reader's opening writes nothing: a missing sidecar is not made, an
// older layout is read from a copy and the file keeps its version, and the
// -wal and -shm it used go again.
TEST(Sidecar, AReadOnlyOpenWritesNothing) {
  test::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  std::unique_ptr<SidecarRepository> none;
  ASSERT_TRUE(SidecarRepository::open(path, Mode::ReadOnly, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(testsupport::writeFirstLayoutSidecar(path));
  {
    // The writer lives in its own block so that its connection is closed before the version is
    // changed by hand.
    auto writer = openOk(path, Mode::ExistingOnly);
    ASSERT_TRUE(writer->setGroups({{5, "http://e", g("组")}}));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Sets the version to 1 whatever the writer left there, so any upgrade written by the reader
  // would show up in the check further down.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  {
    auto reader = openOk(path, Mode::ReadOnly);
    ASSERT_NE(reader, nullptr);
    SourceGroups groups;
    ASSERT_TRUE(reader->loadGroups(&groups));
    EXPECT_EQ(groups.groupOf(5, "http://e"), g("组"));
    std::vector<SidecarRepository::Subscription> subs;
    // Subscriptions can be asked for even from a file marked as version 1; the answer is a good
    // status and an empty list.
    ASSERT_TRUE(reader->listSubscriptions(&subs));
    EXPECT_TRUE(subs.empty());
  }
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Still 1: the reader understood the old layout without storing a newer version in the file.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // An empty database knows nothing and stays empty.
  const std::string empty = dir.file("empty.sqlite");
  // SQLite accepts a file of zero bytes as an empty database, so this case is neither a missing
  // file nor a damaged one.
  writeBytes(empty, "");
  ASSERT_TRUE(SidecarRepository::open(empty, Mode::ReadOnly, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  const std::vector<std::string> left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }();
  // Comparing the whole folder also catches leftovers nobody thought to name, such as a -wal, a
  // -shm or a temporary copy.
  EXPECT_EQ(left, (std::vector<std::string>{"empty.sqlite", "r.sqlite"}));
}

TEST(Sidecar, AReusedIdWithAnotherAddressIsNotMatched) {
  test::TempDir dir;
  auto repo = openOk(dir.file("s.sqlite"));
  ASSERT_TRUE(repo->setGroups({{7, "http://old", g("旧分组")}}));
  SourceGroups groups;
  ASSERT_TRUE(repo->loadGroups(&groups));
  // The ID alone is not enough: with another address the old group must not show up on a new
  // record that was given the same ID.
  EXPECT_EQ(groups.groupOf(7, "http://new"), "");
  EXPECT_EQ(groups.groupOf(7, "http://old"), g("旧分组"));
  // The new record's own group replaces the stale entry.
  ASSERT_TRUE(repo->setGroups({{7, "http://new", g("新分组")}}));
  ASSERT_TRUE(repo->loadGroups(&groups));
  // There is one entry for each ID, so the write under the new address replaced the old one and
  // did not add a second.
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.groupOf(7, "http://new"), g("新分组"));
  EXPECT_EQ(groups.groupOf(7, "http://old"), "");
}

TEST(Sidecar, RemoveKeepAndClear) {
  test::TempDir dir;
  auto repo = openOk(dir.file("s.sqlite"));
  std::vector<SourceGroup> all;
  for (long long id = 1; id <= 6; ++id) all.push_back({id, "http://x/" + std::to_string(id), "G"});
  ASSERT_TRUE(repo->setGroups(all));
  SourceGroups groups;

  // ID 99 was never stored; removing it along with ID 2 is not an error.
  ASSERT_TRUE(repo->removeIds({2, 99}));
  // Row 4 is live under another address now: its entry goes too.
  ASSERT_TRUE(repo->keepOnly({{1, "http://x/1", ""}, {3, "http://x/3", ""}, {4, "http://y", ""}, {5, "http://x/5", ""},
                              {6, "http://x/6", ""}}));
  // This one compares IDs alone. After the two steps before it, 1, 3, 5 and 6 are left, and 5 is
  // missing from the list, so 1, 3 and 6 remain.
  ASSERT_TRUE(repo->removeMissing({1, 3, 6}));
  ASSERT_TRUE(repo->loadGroups(&groups));
  EXPECT_EQ(groups.size(), 3u);
  for (long long id : {1, 3, 6}) EXPECT_EQ(groups.groupOf(id, "http://x/" + std::to_string(id)), "G") << id;
  // Each is looked up under its original address, so an empty answer means the entry is gone and
  // not just filed under a different key.
  for (long long id : {2, 4, 5}) EXPECT_EQ(groups.groupOf(id, "http://x/" + std::to_string(id)), "") << id;

  ASSERT_TRUE(repo->clearAll());
  ASSERT_TRUE(repo->loadGroups(&groups));
  EXPECT_EQ(groups.size(), 0u);
}

TEST(Sidecar, ANewerSchemaIsRefusedWithAClearMessage) {
  test::TempDir dir;
  const std::string path = dir.file("s.sqlite");
  // Creates a proper sidecar of the current version and closes it at once, so that the version
  // number is the one thing wrong with it later.
  openOk(path).reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Built from the current version plus one, so the test stays right when the schema version is
  // raised.
  const std::string newer = "PRAGMA user_version=" + std::to_string(SidecarRepository::kSchemaVersion + 1);
  ASSERT_EQ(sqlite3_exec(db, newer.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::unique_ptr<SidecarRepository> repo;
  const StoreStatus s = SidecarRepository::open(path, Mode::CreateIfMissing, &repo);
  expectTableAloneMessage(s, path);
  EXPECT_NE(utf8FromGbk(s.text()).find("更新版本"), std::string::npos);
  // A refused open must hand back no repository, or a caller might go on to write into a layout it
  // does not know.
  EXPECT_EQ(repo, nullptr);
}

TEST(Sidecar, DamagedOrForeignFilesAreRefusedWithAClearMessage) {
  test::TempDir dir;
  const std::string garbage = dir.file("garbage.sqlite");
  std::string bytes(8192, '\0');
  // The pattern repeats every 256 bytes and runs through every byte value. It starts with 7, so it
  // cannot pass for SQLite's header text.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  writeBytes(garbage, bytes);
  std::unique_ptr<SidecarRepository> repo;
  StoreStatus s = SidecarRepository::open(garbage, Mode::CreateIfMissing, &repo);
  expectTableAloneMessage(s, garbage);
  EXPECT_EQ(s.code(), StoreErrorCode::Damaged);
  EXPECT_EQ(repo, nullptr);
  // The file is left as it was: nothing is thrown away on the user's behalf.
  std::ifstream in(garbage, std::ios::binary);
  // Compares the full content, so a repair, a truncation or a fresh database written over the file
  // would be noticed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

  const std::string foreign = dir.file("foreign.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  // A sound SQLite database with someone else's table and no version set: it must be refused for
  // what it holds, not for being unreadable.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  expectTableAloneMessage(SidecarRepository::open(foreign, Mode::CreateIfMissing, &repo), foreign);
}

// The functions the table's callers use, over a real store file.
class SidecarUpkeep : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can rely on an open store.
  void SetUp() override {
    storePath_ = dir_.file("节目源.mdb");
    ASSERT_TRUE(writeStoreTemplate(storePath_));
    ASSERT_TRUE(openSourceStore(store_, storePath_));
  }
  // Takes address and verdict pairs in UTF-8 and returns the new IDs in the order of the rows,
  // which lets the tests pair ids[i] with row i.
  std::vector<long long> append(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<NewSource> records;
    for (const auto& [address, verdict] : rows) records.push_back({"n", address, "t", g(verdict)});
    std::vector<long long> ids;
    EXPECT_TRUE(SourceRepository(store_).appendBatch(records, &ids));
    return ids;
  }
  // Loads afresh on every call, so each check sees the sidecar as the step just before it left it.
  SourceGroups groups() {
    SourceGroups out;
    EXPECT_TRUE(sidecarLoadGroups(store_, &out));
    return out;
  }
  // Members are destroyed in reverse order, so the store connection goes before the folder its
  // file lies in.
  test::TempDir dir_;
  std::string storePath_;
  DbConnection store_;
};

TEST_F(SidecarUpkeep, DeletesFiltersAndClearingLeaveNoExtrasBehind) {
  EXPECT_EQ(sidecarPathOf(store_), dir_.file("节目源.tivora.sqlite"));
  // No group yet: no sidecar is made for nothing.
  EXPECT_TRUE(sidecarForgetAll(store_));
  // Forgetting when there is no sidecar succeeds and must not create one.
  EXPECT_FALSE(std::filesystem::exists(sidecarPathOf(store_)));

  // Each row is there for one step: the first for the invalid filter, the third for the timeout
  // filter, the second and fourth as duplicates, and the fifth to be deleted by ID.
  const std::vector<long long> ids =
      append({{"http://a", "失效"}, {"http://b", ""}, {"http://c", "超时"}, {"http://b", ""}, {"http://e", ""}});
  std::vector<SourceGroup> keyed;
  const char* addresses[] = {"http://a", "http://b", "http://c", "http://b", "http://e"};
  for (std::size_t i = 0; i < ids.size(); ++i) keyed.push_back({ids[i], addresses[i], g("组")});
  ASSERT_TRUE(sidecarStoreGroups(store_, keyed));
  EXPECT_EQ(groups().size(), 5u);

  std::vector<long long> deleted;
  ASSERT_TRUE(SourceRepository(store_).deleteIds({ids[4]}, &deleted));
  ASSERT_TRUE(sidecarForgetIds(store_, deleted));
  EXPECT_EQ(groups().size(), 4u);

  ASSERT_TRUE(SourceRepository(store_).deleteInvalid());
  // The filter reports no IDs here, so the sidecar is compared with the table; the first row's
  // group goes and four entries become three.
  ASSERT_TRUE(sidecarKeepTableRows(store_));
  EXPECT_EQ(groups().groupOf(ids[0], "http://a"), "");
  EXPECT_EQ(groups().size(), 3u);

  ASSERT_TRUE(SourceRepository(store_).deleteTimedOut());
  std::vector<SourceRecord> live;
  ASSERT_TRUE(SourceRepository(store_).loadAll(&live));
  // The same upkeep from rows the caller has already loaded, without asking the sidecar code to
  // read the table. Without the timed-out row, two entries are left.
  ASSERT_TRUE(sidecarKeepOnly(store_, live));
  EXPECT_EQ(groups().size(), 2u);

  ASSERT_TRUE(SourceRepository(store_).deleteDuplicateAddresses());
  ASSERT_TRUE(sidecarKeepTableRows(store_));
  EXPECT_EQ(groups().size(), 1u);
  // Of the two rows with the same address the later one survives, so its ID is the one that must
  // still have the group.
  EXPECT_EQ(groups().groupOf(ids[3], "http://b"), g("组"));

  ASSERT_TRUE(SourceRepository(store_).clearAll());
  ASSERT_TRUE(sidecarForgetAll(store_));
  EXPECT_EQ(groups().size(), 0u);
}

TEST_F(SidecarUpkeep, ADamagedSidecarGivesTheMessageAndTheTableStillWorks) {
  const std::string path = sidecarPathOf(store_);
  // The damage is done before any sidecar call, so storing, loading and forgetting each meet the
  // bad file.
  writeBytes(path, std::string(4096, 'x'));
  const std::vector<long long> ids = append({{"http://a", ""}, {"http://b", ""}});
  expectTableAloneMessage(sidecarStoreGroups(store_, {{ids[0], "http://a", g("组")}}), path);
  SourceGroups out;
  // Loading reports the damage too; an empty set of groups with a good status would look like a
  // sidecar with nothing in it.
  expectTableAloneMessage(sidecarLoadGroups(store_, &out), path);
  expectTableAloneMessage(sidecarForgetIds(store_, {ids[0]}), path);
  // The table goes on alone.
  std::vector<long long> deleted;
  ASSERT_TRUE(SourceRepository(store_).deleteIds({ids[0]}, &deleted));
  std::vector<SourceRecord> live;
  ASSERT_TRUE(SourceRepository(store_).loadAll(&live));
  // Both rows were added while the sidecar was damaged and one was then deleted, so a single row
  // shows that the table took both changes.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].address, "http://b");
}

}  // namespace
}  // namespace tivora
