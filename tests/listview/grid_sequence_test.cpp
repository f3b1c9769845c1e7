// The grid's one sequence of changes: whatever its callers do through the
// public API, each ID is shown once and in ascending order, walks end, and a
// reload lands as the store it read plus every change made while it read.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "listview/source_grid.h"

namespace tivora {
namespace {

GridRow rowWithId(long long id, std::string name = {}) {
  GridRow row;
  row.id = id;
  row.text[1] = name.empty() ? "n" + std::to_string(id) : std::move(name);
  return row;
}

std::vector<GridRow> rowsWithIds(std::initializer_list<long long> ids) {
  std::vector<GridRow> rows;
  for (long long id : ids) rows.push_back(rowWithId(id));
  return rows;
}

std::vector<long long> idsOf(const SourceGrid& grid) {
  std::vector<long long> ids;
  grid.withRows([&](const std::vector<GridRow>& rows) {
    for (const GridRow& r : rows) ids.push_back(r.id);
  });
  return ids;
}

void expectKeyed(const SourceGrid& grid) {
  grid.withRows([](const std::vector<GridRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_GT(rows[i].id, 0) << i;
      ASSERT_EQ(rows[i].text[5], std::to_string(rows[i].id)) << i;
      if (i > 0) {
        ASSERT_LT(rows[i - 1].id, rows[i].id) << i;
      }
    }
  });
}

TEST(GridSequence, NoSequenceOfPublicCallsShowsAnIdTwiceOrOutOfOrder) {
  std::mt19937 rng(2024);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto randomRows = [&] {
    std::vector<GridRow> rows;
    const int n = pick(12);
    for (int k = 0; k < n; ++k) rows.push_back(rowWithId(pick(40)));  // repeats, 0, any order
    return rows;
  };
  SourceGrid grid;
  std::vector<ReloadTicket> open;
  for (int step = 0; step < 3000; ++step) {
    switch (pick(10)) {
      case 0: grid.replaceRows(randomRows()); break;
      case 1: grid.appendRows(randomRows()); break;
      case 2: grid.mergeRows(randomRows(), grid.mark() - static_cast<std::uint64_t>(pick(30))); break;
      case 3: grid.removeIds({pick(40), pick(40)}); break;
      case 4: grid.deleteRow(pick(grid.rowCount() + 1)); break;
      case 5: grid.setCellText(pick(grid.rowCount() + 1), pick(8), std::to_string(pick(40))); break;
      case 6: open.push_back(grid.beginReload()); break;
      case 7:
      case 8:
        if (!open.empty()) {
          const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(open.size())));
          grid.finishReload(open[k], randomRows());
          open.erase(open.begin() + static_cast<long>(k));
        }
        break;
      case 9:
        if (!open.empty()) {
          grid.abandonReload(open.back());
          open.pop_back();
        }
        break;
    }
    expectKeyed(grid);
    if (HasFatalFailure()) return;
  }
}

TEST(GridSequence, WalksEndWithinTheRowsThereWereWhateverChangesBetweenSlices) {
  std::mt19937 rng(7);
  SourceGrid grid;
  std::vector<GridRow> rows;
  for (long long id = 1; id <= 200; ++id) rows.push_back(rowWithId(id * 2));
  grid.replaceRows(std::move(rows));
  const std::vector<long long> first = idsOf(grid);
  std::set<long long> everShown(first.begin(), first.end());
  auto churn = [&] {
    // Deletes anywhere, imports between rows and at the end, a reload.
    const long long a = 1 + static_cast<long long>(rng() % 420);
    grid.removeIds({a, a + 2});
    grid.appendRows({rowWithId(a + 1), rowWithId(1000 + static_cast<long long>(rng() % 50))});
    if (rng() % 5 == 0) {
      std::vector<long long> now = idsOf(grid);
      std::vector<GridRow> again;
      for (long long id : now) again.push_back(rowWithId(id));
      grid.replaceRows(std::move(again));
    }
    for (long long id : idsOf(grid)) everShown.insert(id);
  };

  long long after = 0;
  std::vector<long long> seen;
  std::size_t slices = 0;
  do {
    after = grid.visitRowsAfter(after, 7, [&](const GridRow& r) { seen.push_back(r.id); });
    churn();
    ASSERT_LT(++slices, 1000u);
  } while (after != 0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_LE(seen.size(), everShown.size());

  // The check run's walk: one pick per step, strictly upwards.
  after = 0;
  std::size_t picks = 0;
  while (const auto row = grid.findRowAfter(after, [](const GridRow&) { return true; })) {
    ASSERT_GT(row->id, after);
    after = row->id;
    churn();
    ASSERT_LE(++picks, everShown.size());
  }
}

TEST(GridSequence, AReloadLandsWithTheChangesMadeWhileItReadTheStore) {
  SourceGrid grid;
  grid.replaceRows(rowsWithIds({1, 2, 3, 4, 5}));
  std::uint64_t importedEarlier = grid.mark();  // rows 6 and 7 stored before the reload began

  const ReloadTicket ticket = grid.beginReload();
  // The store as the reload reads it: 1..7, no verdicts.
  std::vector<GridRow> snapshot = rowsWithIds({1, 2, 3, 4, 5, 6, 7});
  // While it reads: a delete, a verdict, an edit, a tick, a later import.
  EXPECT_EQ(grid.removeIds({3}), std::vector<long long>{3});
  EXPECT_TRUE(grid.setVerdictById(5, "ok", 0x00FF00));
  grid.setCellText(1, 2, "renamed");
  grid.setChecked(2, true);
  grid.mergeRows(rowsWithIds({6, 7}), importedEarlier);  // its slices arrive now
  grid.mergeRows(rowsWithIds({8}), grid.mark());         // stored after the read began
  ASSERT_TRUE(grid.finishReload(ticket, std::move(snapshot)));

  EXPECT_EQ(idsOf(grid), (std::vector<long long>{1, 2, 4, 5, 6, 7, 8}));
  const int five = grid.rowOfId(5);
  EXPECT_EQ(grid.cellText(five, 5), "ok");
  EXPECT_EQ(grid.rowColour(five), 0x00FF00u);
  EXPECT_EQ(grid.cellText(1, 2), "renamed");
  EXPECT_TRUE(grid.isChecked(2));
  for (int r = 1; r < grid.rowCount(); ++r) EXPECT_EQ(grid.cellText(r, 1), std::to_string(r));
}

TEST(GridSequence, SlicesStoredBeforeALandedReloadNeverComeBackOrTwice) {
  SourceGrid grid;
  grid.replaceRows(rowsWithIds({1, 2}));
  // An import stored 3, 4, 5; its slices are still queued when a bulk filter
  // deletes 4 from the store and reloads.
  const std::uint64_t stored = grid.mark();
  const ReloadTicket ticket = grid.beginReload();
  ASSERT_TRUE(grid.finishReload(ticket, rowsWithIds({1, 2, 3, 5})));
  EXPECT_EQ(grid.mergeRows(rowsWithIds({3, 4}), stored), 0u);
  EXPECT_EQ(grid.mergeRows(rowsWithIds({5}), stored), 0u);
  EXPECT_EQ(idsOf(grid), (std::vector<long long>{1, 2, 3, 5}));
}

TEST(GridSequence, AnOlderSnapshotNeverLandsOverANewerOne) {
  SourceGrid grid;
  const ReloadTicket older = grid.beginReload();
  const ReloadTicket newer = grid.beginReload();
  ASSERT_TRUE(grid.finishReload(newer, rowsWithIds({1, 2, 3})));
  EXPECT_FALSE(grid.finishReload(older, rowsWithIds({1})));
  EXPECT_EQ(idsOf(grid), (std::vector<long long>{1, 2, 3}));
  // Nothing in flight any more: changes are not kept for replay.
  grid.removeIds({2});
  EXPECT_EQ(idsOf(grid), (std::vector<long long>{1, 3}));
}

}  // namespace
}  // namespace tivora
