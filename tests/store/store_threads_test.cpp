// Several threads using SourceStore at once, as the import worker, the check
// run and the user interface do.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "common/text_rules.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "tests/store/store_fixture.h"

namespace tivora::storetest {
namespace {

// Starts four threads on one connection, joins them, then compares the rows that connection reads
// with what the closed file holds. The interleaving differs from run to run, so no row count is
// expected, just rising ids and a file that agrees with the last read.
TEST(StoreThreads, ConcurrentStatementsLeaveAConsistentFile) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/节目源.mdb";
  ensureStoreFile(path);
  ASSERT_TRUE(openSourceStore(path)) << u(SourceStore().LastErrorText());
  DbConnection& store = SourceStore();
  std::atomic<bool> readsInOrder{true};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // an import run
    for (int round = 0; round < 6; ++round) {
      std::vector<SourceRow> rows;
      // Six rounds of 25 rows add 150, but i % 7 yields just seven addresses, so the filter on
      // repeated addresses has rows to remove.
      for (int i = 0; i < 25; ++i)
        rows.push_back({0, "频道" + std::to_string(i), "rtmp://h/" + std::to_string(i % 7), "t", std::nullopt});
      appendRows(store, rows);
    }
  });
  threads.emplace_back([&] {  // verdict writers
    // A std::mt19937 must not be shared between threads without a lock, so each thread that needs
    // one owns it. The fixed seed repeats the same ids and verdicts.
    std::mt19937 rng(1);
    const char* verdicts[] = {"有效 12MS", "失效", "超时"};
    for (int i = 0; i < 120; ++i) {
      const std::string id = formatInteger(static_cast<long long>(rng() % 160 + 1));
      store.Execute(g("Update 电视直播源 Set 检测信息=? where ID=") + id, {g(verdicts[rng() % 3])});
    }
  });
  threads.emplace_back([&] {  // single deletes and filters from the user interface
    std::mt19937 rng(2);
    for (int i = 0; i < 40; ++i) {
      RecordCursor rs;
      const std::string id = formatInteger(static_cast<long long>(rng() % 160 + 1));
      rs.Open(g("DELETE FROM 电视直播源 WHERE ID = ") + id, store, true);
      rs.Update();
      rs.Close();
      if (i % 10 == 9) {
        rs.Open(g("delete from 电视直播源 where 检测信息 = '失效'"), store, true);
        // Keeps the row with the highest ID for each address and deletes the others.
        rs.Open(g("delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)"), store,
                true);
      }
    }
  });
  threads.emplace_back([&] {  // reloads
    for (int i = 0; i < 15; ++i) {
      const auto rows = readAll(store);
      // Equal neighbours fail as well as falling ones; with zero or one row there is nothing to
      // compare.
      for (std::size_t k = 1; k < rows.size(); ++k)
        if (rows[k - 1].id >= rows[k].id) readsInOrder = false;
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_TRUE(readsInOrder);
  // Taken after the joins, when no thread changes rows any more, and before Close ends the use of
  // the connection.
  const auto finalRows = readAll(store);
  ASSERT_TRUE(store.Close()) << u(store.LastErrorText());
  expectFileHolds(path, finalRows, "after the threads");
  removeTree(dir);
}

}  // namespace
}  // namespace tivora::storetest
