// Compacting the store file: the rows, their IDs and the next ID survive
// in a smaller file the other Jet readers read; a compaction that fails
// part way leaves the old file exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "store/jet/database.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "store/store_compaction.h"
#include "tests/jet_read/jet_file_builder.h"
#include "tests/store/store_fixture.h"
#include "tests/support/write_fault.h"

namespace tivora::storetest {
namespace {

// A path that stat cannot read gives 0, the same as an empty file, so callers use it on a store
// they have just opened or compacted.
std::uint64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names come in readdir's order, unsorted. Callers compare with a one-name list, so a working file
// left beside the store shows up as an extra entry, and a folder that cannot be opened gives an
// empty list that fails the same comparison.
std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Round and index keep names and addresses distinct within a store: round 2, index 5 gives "2-5",
// a name of 127 bytes in GBK and an address of 173. The padding makes the rows large enough for
// the file to grow noticeably.
std::vector<NewSource> batch(int count, int round) {
  std::vector<NewSource> records;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(round) + "-" + std::to_string(i);
    records.push_back({g("频道") + n + std::string(120, 'x'), "http://example.test/" + n + std::string(150, 'a'),
                       "2024-01-01 00:00:00", ""});
  }
  return records;
}

// A store that has grown through rounds of filling and emptying, ending
// with `keep` rows, a few of them checked; the highest IDs given out were
// deleted, so the next ID lies past the last row's.
struct GrownStore {
  std::string dir, path;
  long long nextId = 0;
};

// With growStore(3, 3000, 2000), three rounds use IDs 1 to 9000, the last batch gets 9001 to
// 11003, and 11001 to 11003 are deleted. The last row is then 11000 and nextId is 11004. keep must
// be at least 2, because ids[0] and ids[1] are updated after the delete.
GrownStore growStore(int rounds, int rowsPerRound, int keep) {
  GrownStore s;
  s.dir = makeTempDir();
  s.path = s.dir + "/节目源.mdb";
  EXPECT_TRUE(writeStoreTemplate(s.path));
  DbConnection c;
  EXPECT_TRUE(openSourceStore(c, s.path)) << u(c.LastErrorText());
  SourceRepository repository(c);
  long long given = 0;
  for (int r = 0; r < rounds; ++r) {
    EXPECT_TRUE(repository.appendBatch(batch(rowsPerRound, r)));
    given += rowsPerRound;
    EXPECT_TRUE(repository.clearAll());
  }
  std::vector<long long> ids;
  EXPECT_TRUE(repository.appendBatch(batch(keep + 3, rounds), &ids));
  given += keep + 3;
  // ids holds keep + 3 entries, so these are the three newest. Without this delete, a compaction
  // that set the next ID to the highest row plus one would pass unnoticed.
  EXPECT_TRUE(repository.deleteIds({ids[keep], ids[keep + 1], ids[keep + 2]}, nullptr));
  EXPECT_TRUE(repository.updateVerdict(ids[0], g("有效 2MS 宽:1920 高:1080")));
  EXPECT_TRUE(repository.updateVerdict(ids[1], g("失效")));
  // Closing here lets the tests open the file through their own connection, by path or from
  // another process.
  EXPECT_TRUE(c.Close());
  s.nextId = given + 1;
  return s;
}

TEST(StoreCompaction, KeepsIdsTextsAndTheNextIdInASmallerFileOtherReadersRead) {
  const GrownStore s = growStore(3, 3000, 2000);
  DbConnection c;
  ASSERT_TRUE(openSourceStore(c, s.path)) << u(c.LastErrorText());
  const std::vector<SourceRow> before = readAll(c);
  ASSERT_EQ(before.size(), 2000u);
  const std::uint64_t sizeBefore = fileSize(s.path);

  StoreCompaction done;
  const StoreStatus compacted = compactOpenStore(c, &done);
  ASSERT_TRUE(compacted) << u(compacted.text());
  EXPECT_TRUE(c.IsOpen());
  EXPECT_EQ(done.rows, 2000u);
  EXPECT_EQ(done.bytesBefore, sizeBefore);
  EXPECT_EQ(done.bytesAfter, fileSize(s.path));
  EXPECT_LT(done.bytesAfter * 2, done.bytesBefore);  // three rounds of 3000 rows left most of it empty
  EXPECT_EQ(folderEntries(s.dir), std::vector<std::string>{"节目源.mdb"});

  EXPECT_EQ(readAll(c), before);
  // The other readers need the closed file, so the rows are first compared through the connection
  // that was compacted and then again on disk.
  ASSERT_TRUE(c.Close());
  expectFileHolds(s.path, before, "compacted");

  ASSERT_TRUE(openSourceStore(c, s.path));
  std::vector<long long> ids;
  ASSERT_TRUE(SourceRepository(c).appendBatch({{g("新"), "http://new", "t", ""}}, &ids));
  // The last surviving row is 11000, yet the new one must get 11004.
  EXPECT_EQ(ids, std::vector<long long>{s.nextId});
  ASSERT_TRUE(c.Close());
  removeTree(s.dir);
}

TEST(StoreCompaction, AFailurePartWayLeavesTheOldFileByteForByte) {
  const GrownStore s = growStore(2, 2000, 1500);
  const std::string original = fileBytes(s.path);
  // The copy cannot grow past the limit: while the template is written, and
  // while the rows are.
  const rlim_t templateSize = StoreTemplate().size();
  // Half the template size stops the copy inside the template. The second limit lets the template
  // through and leaves 64 KiB for 1500 rows of roughly 300 bytes, about 450 KB, so the rows run
  // out of room.
  for (const rlim_t limit : {templateSize / 2, templateSize + 64 * 1024}) {
    SCOPED_TRACE(limit);
    StoreCompaction done;
    StoreStatus failed;
    {
      // The fault lives only in this block, while the status is declared outside it so that it can
      // be checked afterwards.
      testsupport::WriteFault fault(limit);
      ASSERT_TRUE(fault.active());
      failed = compactStoreFile(s.path, &done);
    }
    EXPECT_FALSE(failed.isOk());
    // rfind with position 0 can match only at the start, so this tests for a prefix; the reason
    // that follows it may vary.
    EXPECT_EQ(u(failed.text()).rfind("数据库未压缩，文件未改动：", 0), 0u) << u(failed.text());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files.
    EXPECT_TRUE(fileBytes(s.path) == original);
    EXPECT_EQ(folderEntries(s.dir), std::vector<std::string>{"节目源.mdb"});
  }
  removeTree(s.dir);
}

TEST(StoreCompaction, TheCompanionCompactsAndRefusesWhatItCannot) {
  const GrownStore s = growStore(2, 1000, 500);
  const std::string cli = TIVORA_CLI;
  // No connection is open at this point, because the companion is a separate process and would be
  // refused a store that this one holds.
  EXPECT_EQ(std::system((cli + " db compact '" + s.path + "' >/dev/null").c_str()), 0);
  DbConnection c;
  ASSERT_TRUE(openSourceStore(c, s.path));
  EXPECT_EQ(readAll(c).size(), 500u);
  ASSERT_TRUE(c.Close());
  const int missing = std::system((cli + " db compact '" + s.dir + "/absent.mdb' 2>/dev/null").c_str());
  // std::system returns a wait status, and WEXITSTATUS has a meaning only after WIFEXITED has
  // confirmed a normal exit.
  ASSERT_TRUE(WIFEXITED(missing));
  EXPECT_EQ(WEXITSTATUS(missing), 2);
  removeTree(s.dir);
}

TEST(StoreCompaction, AFileHoldingOtherTablesIsLeftAsItIs) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/more.mdb";
  ASSERT_TRUE(jet::testing::writeFile(
      path, jet::testing::buildDatabase({jet::testing::sourceTable(20), jet::testing::allTypesTable()})));
  const std::string original = fileBytes(path);
  StoreCompaction done;
  // Nothing limits writing here: the second table alone must cause the refusal, with the same
  // message prefix as a failed write.
  const StoreStatus refused = compactStoreFile(path, &done);
  EXPECT_FALSE(refused.isOk());
  EXPECT_EQ(u(refused.text()).rfind("数据库未压缩，文件未改动：", 0), 0u) << u(refused.text());
  EXPECT_TRUE(fileBytes(path) == original);
  EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"more.mdb"});
  removeTree(dir);
}

// A compaction killed part way leaves its full-size copy beside the store.
// The next open for writing or compaction removes such copies, and only
// those: files of other names stay, and so does the copy while the store's
// lock is held elsewhere (as a compaction under way holds it).
TEST(StoreCompaction, CopiesLeftByACutOffCompactionGoAtTheNextOpenAndNothingElseDoes) {
  const GrownStore s = growStore(1, 10, 300);
  const std::string base = "节目源.mdb";
  const std::string storeBytes = fileBytes(s.path);
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(s.dir + "/" + name, std::ios::binary) << bytes;
  };
  const std::vector<std::string> leftovers = {base + ".compact-Ab3xY9", base + ".compact-000000"};
  const std::vector<std::string> foreign = {
      base + ".compact-notes",         // not six letters or digits
      base + ".compact-Zz9Zz9.bak",    // more after them
      base + ".compact-Qw3rT5",        // the right name, but no Jet file
      "other.mdb.compact-Ab3xY9",      // another store's
      base + ".XXXXXX",                // not a compaction's at all
  };
  const std::vector<std::string> foreignBytes = {storeBytes, storeBytes, "notes of the user", storeBytes, storeBytes};
  const auto plant = [&] {
    put(leftovers[0], storeBytes);  // as a copy killed while its rows were written
    put(leftovers[1], "");          // killed right after it was made
    for (std::size_t i = 0; i < foreign.size(); ++i) put(foreign[i], foreignBytes[i]);
  };
  const auto present = [&](const std::string& name) {
    const std::vector<std::string> names = folderEntries(s.dir);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto expectForeignKept = [&] {
    for (std::size_t i = 0; i < foreign.size(); ++i) {
      EXPECT_TRUE(present(foreign[i])) << foreign[i];
      EXPECT_EQ(fileBytes(s.dir + "/" + foreign[i]), foreignBytes[i]) << foreign[i];
    }
  };

  plant();
  {
    // A compaction under way holds the store's lock: its copy is not touched.
    std::unique_ptr<jet::Database> running;
    ASSERT_TRUE(jet::Database::open(s.path, jet::OpenMode::ReadWrite, &running).isOk());
    DbConnection c;
    EXPECT_FALSE(openSourceStore(c, s.path));
    StoreCompaction done;
    EXPECT_FALSE(compactStoreFile(s.path, &done));
    // A reader holds no lock of the kind and removes nothing.
    for (const std::string& name : leftovers) EXPECT_TRUE(present(name)) << name;
  }
  {
    DbConnection reader;
    ASSERT_TRUE(reader.OpenAccessFile(s.path, {}, AccessMode::Read)) << u(reader.LastErrorText());
    EXPECT_EQ(readAll(reader).size(), 300u);
    ASSERT_TRUE(reader.Close());
    for (const std::string& name : leftovers) EXPECT_TRUE(present(name)) << name;
  }

  // The next open for writing.
  {
    DbConnection c;
    ASSERT_TRUE(openSourceStore(c, s.path)) << u(c.LastErrorText());
    for (const std::string& name : leftovers) EXPECT_FALSE(present(name)) << name;
    expectForeignKept();
    EXPECT_EQ(readAll(c).size(), 300u);
    ASSERT_TRUE(c.Close());
  }

  // The next compaction, through the companion.
  plant();
  const std::string cli = TIVORA_CLI;
  EXPECT_EQ(std::system((cli + " db compact '" + s.path + "' >/dev/null").c_str()), 0);
  for (const std::string& name : leftovers) EXPECT_FALSE(present(name)) << name;
  expectForeignKept();
  DbConnection c;
  ASSERT_TRUE(openSourceStore(c, s.path));
  EXPECT_EQ(readAll(c).size(), 300u);
  ASSERT_TRUE(c.Close());
  removeTree(s.dir);
}

}  // namespace
}  // namespace tivora::storetest
