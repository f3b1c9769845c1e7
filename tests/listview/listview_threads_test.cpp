// Verdicts written by ID from one thread, deletes, imports and export walks
// from others, reloads from a fifth, all on a real store file: every verdict
// that lands in the grid sits on its own source's row, every walk ends, and
// at the end the grid is the store.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "listview/source_grid.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"

namespace tivora {
namespace {

TEST(ListviewThreads, VerdictsByIdNeverLandOnAnotherSource) {
  char pattern[] = "/tmp/tivora-threads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = (dir / "节目源.mdb").string();
  ASSERT_TRUE(writeStoreTemplate(path));
  DbConnection store;
  ASSERT_TRUE(openSourceStore(store, path)) << store.LastErrorText();
  SourceRepository repository(store);

  constexpr int kRows = 600;
  std::vector<NewSource> batch;
  for (int i = 1; i <= kRows; ++i) batch.push_back({"n" + std::to_string(i), "http://h/" + std::to_string(i), "t", ""});
  std::vector<long long> ids;
  ASSERT_TRUE(repository.appendBatch(batch, &ids));
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRows));

  SourceGrid grid;
  std::vector<GridRow> rows;
  ASSERT_TRUE(buildGridRows(store, &rows));
  grid.replaceRows(std::move(rows));

  auto verdictOf = [](long long id) { return "v" + std::to_string(id); };
  std::atomic<bool> stop{false};
  std::atomic<int> landed{0};
  std::thread verdicts([&] {
    std::mt19937 rng(7);
    while (!stop) {
      const long long id = ids[rng() % ids.size()];
      // The store first, then the grid, as a check run does.
      if (repository.updateVerdict(id, verdictOf(id)) && grid.setVerdictById(id, verdictOf(id), 0x00FF00)) ++landed;
    }
  });
  std::thread deleter([&] {
    std::mt19937 rng(11);
    for (int round = 0; round < 40 && !stop; ++round) {
      std::vector<long long> doomed;
      for (int k = 0; k < 5; ++k) doomed.push_back(ids[rng() % ids.size()]);
      std::vector<long long> deleted;
      repository.deleteIds(doomed, &deleted);
      grid.removeIds(deleted);
    }
  });
  // Imports: stored, then merged by ID with the mark taken after storing.
  std::thread importer([&] {
    for (int round = 0; round < 20 && !stop; ++round) {
      std::vector<NewSource> more;
      for (int k = 0; k < 25; ++k) {
        const std::string n = std::to_string(round * 100 + k);
        more.push_back({"i" + n, "http://i/" + n, "t", ""});
      }
      std::vector<long long> newIds;
      ASSERT_TRUE(repository.appendBatch(more, &newIds));
      const std::uint64_t storedMark = grid.mark();
      std::vector<GridRow> rows;
      for (std::size_t k = 0; k < newIds.size(); ++k) {
        GridRow& row = rows.emplace_back();
        row.id = newIds[k];
        row.text[1] = more[k].name;
        row.text[2] = more[k].address;
      }
      grid.mergeRows(std::move(rows), storedMark);
    }
  });
  // Exports: walks in slices, each strictly upwards and ending.
  std::atomic<int> walks{0};
  std::thread exporter([&] {
    while (!stop) {
      long long after = 0, previous = 0;
      std::size_t visited = 0;
      do {
        after = grid.visitRowsAfter(after, 50, [&](const GridRow& row) {
          EXPECT_GT(row.id, previous);
          previous = row.id;
          ++visited;
        });
      } while (after != 0 && visited < 100000);
      EXPECT_LT(visited, 100000u);
      ++walks;
    }
  });
  for (int round = 0; round < 25; ++round) {
    const ReloadTicket ticket = grid.beginReload();
    std::vector<GridRow> fresh;
    ASSERT_TRUE(buildGridRows(store, &fresh));
    grid.finishReload(ticket, std::move(fresh));
  }
  deleter.join();
  importer.join();
  stop = true;
  verdicts.join();
  exporter.join();
  EXPECT_GT(landed.load(), 0);
  EXPECT_GT(walks.load(), 0);

  // With every thread done, the grid is the store: no row twice, none lost,
  // none brought back.
  std::vector<GridRow> now;
  ASSERT_TRUE(buildGridRows(store, &now));
  std::vector<long long> storeIds, gridIds;
  for (const GridRow& r : now) storeIds.push_back(r.id);
  grid.withRows([&](const std::vector<GridRow>& all) {
    for (const GridRow& r : all) gridIds.push_back(r.id);
  });
  EXPECT_EQ(gridIds, storeIds);

  auto expectConsistent = [&](const std::vector<GridRow>& all, const char* what) {
    for (const GridRow& row : all) {
      ASSERT_EQ(row.text[5], std::to_string(row.id)) << what;
      if (row.text[1][0] != 'i') {
        ASSERT_EQ(row.text[1], "n" + std::to_string(row.id)) << what;
      }
      if (!row.text[4].empty()) {
        ASSERT_EQ(row.text[4], verdictOf(row.id)) << what;
      }
    }
  };
  grid.withRows([&](const std::vector<GridRow>& all) { expectConsistent(all, "grid"); });
  std::vector<GridRow> stored;
  ASSERT_TRUE(buildGridRows(store, &stored));
  expectConsistent(stored, "store");

  store.Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tivora
