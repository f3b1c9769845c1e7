#include "listview/source_grid.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tivora {
namespace {

GridRow makeRow(const std::string& name, const std::string& id) {
  GridRow row;
  row.text[1] = name;
  row.text[5] = id;
  return row;
}

TEST(SourceGrid, HeaderRowAlwaysStaysAndOutOfRangeAccessIsHarmless) {
  SourceGrid grid;
  EXPECT_EQ(grid.rowCount(), 1);
  grid.setRowCount(0);
  EXPECT_EQ(grid.rowCount(), 1);
  grid.setRowCount(3);
  grid.setCellText(0, 2, "header");
  grid.setCellText(3, 7, "no such column");
  grid.setCellText(4, 2, "no such row");
  grid.setChecked(9, true);
  grid.deleteRow(0);
  grid.deleteRow(4);
  EXPECT_EQ(grid.rowCount(), 3 + 0);
  EXPECT_EQ(grid.cellText(0, 2), "");
  EXPECT_EQ(grid.cellText(4, 2), "");
  EXPECT_FALSE(grid.isChecked(9));
  EXPECT_EQ(grid.cellText(1, 0), "");
}

TEST(SourceGrid, DeletingARowMovesTheRowsBelowUp) {
  SourceGrid grid;
  grid.setRowCount(5);
  grid.setRows(1, {makeRow("a", "1"), makeRow("b", "2"), makeRow("c", "3"), makeRow("d", "4")});
  grid.deleteRow(2);
  ASSERT_EQ(grid.rowCount(), 4);
  EXPECT_EQ(grid.cellText(1, 2), "a");
  EXPECT_EQ(grid.cellText(2, 2), "c");
  EXPECT_EQ(grid.cellText(3, 6), "4");
  grid.renumber();
  EXPECT_EQ(grid.cellText(3, 1), "3");
}

TEST(SourceGrid, ResetEmptiesEveryCellButKeepsTheRowCount) {
  SourceGrid grid;
  grid.setRowCount(3);
  grid.setRows(1, {makeRow("a", "1"), makeRow("b", "2")});
  grid.setChecked(1, true);
  grid.setRowColour(2, 255);
  grid.setColumn(2, GridColumn{"name", 190, HeaderAlignment::Centre, false});
  grid.reset();
  EXPECT_EQ(grid.rowCount(), 3);
  EXPECT_EQ(grid.cellText(1, 2), "");
  EXPECT_FALSE(grid.isChecked(1));
  EXPECT_EQ(grid.rowColour(2), 0u);
  EXPECT_EQ(grid.column(2).caption, "");
  EXPECT_EQ(grid.column(2).headerAlignment, HeaderAlignment::Default);
}

TEST(SourceGrid, SetRowsDropsRowsPastTheEnd) {
  SourceGrid grid;
  grid.setRowCount(3);
  std::vector<GridChange> seen;
  grid.setObserver([&](const GridChange& c) { seen.push_back(c); });
  grid.setRows(2, {makeRow("b", "2"), makeRow("c", "3"), makeRow("d", "4")});
  EXPECT_EQ(grid.cellText(2, 2), "b");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].firstRow, 2);
  EXPECT_EQ(seen[0].lastRow, 2);
}

TEST(SourceGrid, InversionsFromSeveralThreadsAllCount) {
  SourceGrid grid;
  grid.setRowCount(1001);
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
