/*
 * Drives a SourceGrid through its public calls and reads the result back, first by visible
 * position and then by ID. A test fills a local grid, changes it, and compares cells, positions or
 * visited IDs with values worked out by hand. Positions count the header as row 0 and columns
 * start at 1, so cellText(2, 5) reads text[4] of the second stored row. Rows stand in ascending ID
 * order, so an append or a delete can shift a position while an ID keeps naming the same source.
 */
#include "listview/source_grid.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tivora {
namespace {

// Gives the ID as column text and leaves row.id alone, so tests built on it also need the grid to
// accept a key that arrives as text.
GridRow makeRow(const std::string& name, const std::string& id) {
  GridRow row;
  row.text[1] = name;
  row.text[5] = id;
  return row;
}

TEST(SourceGrid, HeaderRowAlwaysStaysAndOutOfRangeAccessIsHarmless) {
  SourceGrid grid;
  EXPECT_EQ(grid.rowCount(), 1);
  grid.replaceRows({makeRow("a", "1"), makeRow("b", "2")});
  grid.setCellText(0, 2, "header");
  grid.setCellText(2, 7, "no such column");
  grid.setCellText(3, 2, "no such row");
  grid.setCellText(1, 6, "77");  // the ID column is the key: never written
  grid.setChecked(9, true);
  grid.deleteRow(0);
  grid.deleteRow(4);
  EXPECT_EQ(grid.rowCount(), 3);
  EXPECT_EQ(grid.cellText(0, 2), "");
  EXPECT_EQ(grid.cellText(4, 2), "");
  EXPECT_EQ(grid.cellText(1, 6), "1");
  EXPECT_FALSE(grid.isChecked(9));
  EXPECT_EQ(grid.cellText(1, 0), "");
}

TEST(SourceGrid, DeletingARowMovesTheRowsBelowUp) {
  SourceGrid grid;
  grid.replaceRows({makeRow("a", "1"), makeRow("b", "2"), makeRow("c", "3"), makeRow("d", "4")});
  grid.deleteRow(2);
  ASSERT_EQ(grid.rowCount(), 4);
  EXPECT_EQ(grid.cellText(1, 2), "a");
  EXPECT_EQ(grid.cellText(2, 2), "c");
  EXPECT_EQ(grid.cellText(3, 6), "4");
  // Column 1 holds the position as text, so it is read after renumber(): "d" was fourth and must
  // now show 3.
  grid.renumber();
  EXPECT_EQ(grid.cellText(3, 1), "3");
}

TEST(SourceGrid, InversionsFromSeveralThreadsAllCount) {
  SourceGrid grid;
  std::vector<GridRow> rows;
  for (int id = 1; id <= 1000; ++id) rows.push_back(makeRow("n", std::to_string(id)));
  grid.replaceRows(std::move(rows));
  // Row 7 starts ticked and goes off, on, off; row 1 starts clear and goes on, off, on. One lost
  // inversion would leave either row in the opposite state.
  grid.setChecked(7, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { grid.invertChecks(); });
  for (std::thread& t : threads) t.join();
  // Three inversions: every tick flipped an odd number of times.
  EXPECT_FALSE(grid.isChecked(7));
  EXPECT_TRUE(grid.isChecked(1));
  EXPECT_TRUE(grid.isChecked(1000));
}

}  // namespace
}  // namespace tivora

namespace tivora {
namespace {

// Sets the numeric key and leaves text[5] empty; the grid has to fill the ID column itself.
GridRow rowWithId(long long id) {
  GridRow row;
  row.id = id;
  row.text[1] = "n" + std::to_string(id);
  return row;
}

TEST(SourceGridById, WritesFindTheirRowWhereverItStandsAndDropAbsentIds) {
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "ascending IDs" : "IDs given out of order");
    SourceGrid grid;
    std::vector<GridRow> rows;
    for (long long id : sorted ? std::vector<long long>{3, 5, 8, 13} : std::vector<long long>{13, 3, 8, 5}) {
      rows.push_back(rowWithId(id));
    }
    grid.replaceRows(std::move(rows));
    EXPECT_EQ(grid.cellText(1, 6), "3");  // column 6 follows the number; rows stand in ID order

    EXPECT_TRUE(grid.setVerdictById(8, "v8", 0x123));
    EXPECT_FALSE(grid.setVerdictById(4, "v4", 0x456));  // never in the grid
    // The result names the IDs that were really removed, so 99, which has no row, is left out.
    ASSERT_EQ(grid.removeIds({5, 99}), std::vector<long long>{5});
    EXPECT_FALSE(grid.setVerdictById(5, "v5", 0x456));  // gone
    EXPECT_TRUE(grid.setCellTextById(13, 2, "renamed"));
    EXPECT_FALSE(grid.setCellTextById(13, 6, "77"));  // the ID column is not written by ID

    const int at8 = grid.rowOfId(8);
    ASSERT_GT(at8, 0);
    EXPECT_EQ(grid.cellText(at8, 5), "v8");
    EXPECT_EQ(grid.rowColour(at8), 0x123u);
    EXPECT_EQ(grid.cellText(grid.rowOfId(13), 2), "renamed");
    EXPECT_EQ(grid.rowOfId(5), 0);
    EXPECT_EQ(grid.rowCount(), 4);
    // The refused writes for 4 and 5 must not have landed on a neighbour, so the verdict column
    // has to be empty in the rows other than 8.
    for (int r = 1; r < grid.rowCount(); ++r) {
      if (r != at8) {
        EXPECT_EQ(grid.cellText(r, 5), "") << r;
      }
    }
  }
}

TEST(SourceGridById, RemovingScatteredIdsReportsBlocksThatReplayToTheSameRows) {
  SourceGrid grid;
  std::vector<GridRow> rows;
  for (long long id = 1; id <= 10; ++id) rows.push_back(rowWithId(id));
  grid.replaceRows(std::move(rows));
  // An observer that replays the changes on its own copy, as the view does.
  std::vector<long long> mirror = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  grid.setObserver([&](const GridChange& change) {
    ASSERT_EQ(change.kind, GridChange::Kind::RowsRemoved);
    // Both ends are 1-based and inclusive: rows 2 to 3 become the half-open vector range 1 to 3.
    // The numbers must fit the rows as they stand when the change is reported, or the replay
    // erases the wrong entries.
    mirror.erase(mirror.begin() + (change.firstRow - 1), mirror.begin() + change.lastRow);
  });
  // Unsorted input with 3 given twice: five distinct rows go, in the runs 2-3, 7 and 9-10.
  EXPECT_EQ(grid.removeIds({9, 2, 3, 7, 10, 3}).size(), 5u);
  grid.setObserver({});
  EXPECT_EQ(mirror, (std::vector<long long>{1, 4, 5, 6, 8}));
  for (int r = 1; r < grid.rowCount(); ++r) EXPECT_EQ(grid.idOfRow(r), mirror[static_cast<std::size_t>(r - 1)]);
}

TEST(SourceGridById, AppendedRowsTakeTheirPlaceByIdAndAnIdAlreadyShownKeepsItsRow) {
  SourceGrid grid;
  grid.appendRows({rowWithId(10), rowWithId(20)});
  grid.setVerdictById(20, "checked", 1);
  GridRow stale = rowWithId(20);
  stale.text[1] = "stale";
  // One of these four is new: 20 is already shown, the second 15 repeats the first, and 0 is no
  // valid key. The result is 10, 15, 20, so 20 moves from position 2 to 3.
  grid.appendRows({rowWithId(15), stale, rowWithId(15), rowWithId(0)});
  EXPECT_EQ(grid.rowCount(), 4);
  EXPECT_EQ(grid.rowOfId(15), 2);
  EXPECT_EQ(grid.cellText(2, 1), "2");  // positions follow
  EXPECT_EQ(grid.cellText(3, 2), "n20");
  EXPECT_EQ(grid.cellText(3, 5), "checked");
}

TEST(SourceGridById, AdoptedStorageKeepsEveryRowAndOnlyABiggerOneIsTaken) {
  SourceGrid grid;
  grid.appendRows({rowWithId(10), rowWithId(20)});
  grid.setVerdictById(20, "ok", 7);

  std::vector<GridRow> small;
  EXPECT_EQ(grid.adoptStorage(std::move(small)).capacity(), 0u);  // handed back, nothing moved

  std::vector<GridRow> room;
  // The offered vector has room but no rows; the grid must carry its own two rows over into it.
  room.reserve(1000);
  grid.adoptStorage(std::move(room));
  grid.appendRows({rowWithId(30)});
  EXPECT_EQ(grid.rowCount(), 4);
  EXPECT_EQ(grid.rowOfId(20), 2);
  EXPECT_EQ(grid.cellText(2, 5), "ok");
  EXPECT_EQ(grid.rowOfId(30), 3);
  grid.withRows([](const std::vector<GridRow>& rows) { EXPECT_GE(rows.capacity(), 1000u); });
}

TEST(SourceGridById, WalkInSlicesVisitsEveryRowThatStayedOnceWhateverChangesBetweenSlices) {
  SourceGrid grid;
  std::vector<GridRow> rows;
  for (long long id = 1; id <= 10; ++id) rows.push_back(rowWithId(id));
  grid.appendRows(std::move(rows));

  std::vector<long long> seen;
  long long after = 0;
  int slice = 0;
  do {
    // The cursor is an ID, not a position. After the first slice returns 3 and rows 1, 3 and 5 go,
    // the next slice still starts at 4; skipping three positions instead would miss 4 and 6.
    after = grid.visitRowsAfter(after, 3, [&](const GridRow& r) { seen.push_back(r.id); });
    // Between slices: the row just visited, one ahead and one behind go;
    // new rows come at the end.
    if (++slice == 1) {
      grid.removeIds({3, 5, 1});
      grid.appendRows({rowWithId(11)});
    }
  } while (after != 0);
  EXPECT_EQ(seen, (std::vector<long long>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace tivora
