// The model must stay consistent with SourceGrid while other threads change
// rows and cells, and must show every change once the UI thread has caught up.
#include "listview/source_grid_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <atomic>
#include <thread>

#include "common/gbk.h"
#include "listview/source_grid_view.h"

namespace tivora {
namespace {

// Call this on the UI thread. Processing events delivers what is already queued for that thread,
// and the direct call then applies anything still pending, so a comparison made right afterwards
// does not depend on event timing.
void drain(SourceGridModel& model) {
  QApplication::processEvents();
  model.applyPendingChanges();
}

// Every cell the model shows equals the grid's.
void expectModelMatchesGrid(const SourceGridModel& model, const SourceGrid& grid) {
  // The grid's row count includes one row the model does not show, so model row 0 is grid row 1. A
  // failed assertion here leaves only this helper, and the calling test goes on.
  ASSERT_EQ(model.rowCount(), grid.rowCount() - 1);
  for (int r = 0; r < model.rowCount(); ++r) {
    const GridRow row = grid.row(r + 1);
    // Column 0 is skipped because it holds the tick, which has no display text and is compared
    // through its check state below.
    for (int c = 1; c < SourceGrid::kColumnCount; ++c) {
      ASSERT_EQ(model.data(model.index(r, c), Qt::DisplayRole).toString().toStdString(),
                utf8FromGbk(cellTextOf(row, c)))
          << "row " << r + 1 << " column " << c;
    }
    ASSERT_EQ(model.data(model.index(r, 0), Qt::CheckStateRole).toInt(), row.checked ? Qt::Checked : Qt::Unchecked);
  }
}

// The ID is not written into a text cell here, yet the tests read it back from column 6: the grid
// fills that cell from `id`. `text[1]` appears in column 2.
GridRow keyedRow(long long id) {
  GridRow row;
  row.id = id;
  row.text[1] = "n" + std::to_string(id);
  return row;
}

TEST(SourceGridModel, ShowsCellsTicksAndColoursOfTheGrid) {
  SourceGrid grid;
  SourceGridModel model(grid);
  GridRow row = keyedRow(8);
  row.text[1] = gbkFromUtf8("中央一台");
  // Red sits in the low byte: 56 * 65536 + 9 * 256 + 247 = 3672567.
  row.colour = 3672567;  // red 247, green 9, blue 56
  row.checked = true;
  grid.replaceRows({keyedRow(3), row});
  drain(model);
  EXPECT_EQ(model.rowCount(), 2);
  const QModelIndex name = model.index(1, 2);
  EXPECT_EQ(model.data(name, Qt::DisplayRole).toString(), QStringLiteral("中央一台"));
  EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(model.index(1, 6), Qt::ForegroundRole).value<QColor>(), QColor(247, 9, 56));
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());

  // The edit is read back from the grid without draining first, so `setData` must have stored it,
  // converted to GBK, before it returns.
  EXPECT_TRUE(model.setData(model.index(0, 3), QStringLiteral("rtmp://一"), Qt::EditRole));
  EXPECT_EQ(grid.cellText(1, 3), gbkFromUtf8("rtmp://一"));
  EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(grid.isChecked(1));
  EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
}

TEST(SourceGridModel, RunsOfDeletesAndInsertsArriveInOrder) {
  SourceGrid grid;
  SourceGridModel model(grid);
  // In Fatal mode the tester aborts the run as soon as the model announces a change that does not
  // fit its rows.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.replaceRows({keyedRow(1), keyedRow(2), keyedRow(3), keyedRow(4), keyedRow(5), keyedRow(6)});
  // Rows that were 2, 4 and 5: 2, then 3, then 3 again.
  grid.deleteRow(2);
  // Row numbers shift after each delete: 1,3,4,5,6 loses 4, then 1,3,5,6 loses 5, leaving 1,3,6.
  // Nothing is drained in between, so the model has to replay the deletes in this order.
  grid.deleteRow(3);
  grid.deleteRow(3);
  // An import's rows, one of them between rows already shown.
  grid.appendRows({keyedRow(9), keyedRow(5)});
  drain(model);
  expectModelMatchesGrid(model, grid);
  EXPECT_EQ(grid.cellText(1, 6), "1");
  EXPECT_EQ(grid.cellText(2, 6), "3");
  EXPECT_EQ(grid.cellText(3, 6), "5");
  EXPECT_EQ(grid.cellText(4, 6), "6");
  EXPECT_EQ(grid.cellText(5, 6), "9");
}

TEST(SourceGridModel, ChangesFromSeveralThreadsWhileTheUiReloadsLeaveModelAndGridAlike) {
  SourceGrid grid;
  SourceGridModel model(grid);
  SourceGridView view(&model, nullptr);
  view.resize(753, 497);
  view.show();
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) grid.invertChecks();
  });
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The count can be out of date by the next line, as the UI thread may load a shorter set in
      // between. The write may then name a row that is gone.
      const int rows = grid.rowCount() - 1;
      if (rows > 0) grid.setCellText(1 + i % rows, 5, "w" + std::to_string(i));
    }
  });
  // The UI thread keeps reloading, appending and deleting.
  for (int round = 0; round < 60; ++round) {
    std::vector<GridRow> rows;
    // The size jumps both ways between rounds: 1 row, then 38, later 223 followed by 10.
    for (int k = 1; k <= 1 + (round * 37) % 250; ++k) rows.push_back(keyedRow(k));
    grid.replaceRows(std::move(rows));
    // From the second round on, ID 3 is already loaded, so this append also covers a repeated ID.
    grid.appendRows({keyedRow(1000 + round), keyedRow(3)});
    if (grid.rowCount() > 3) grid.deleteRow(2);
    QApplication::processEvents();
  }
  // Both loops run until this is set, so it must come before the joins. After them no other thread
  // changes the grid, and the final comparison is stable.
  stop = true;
  ticker.join();
  writer.join();
  // A last write per thread after the storm must show.
  grid.setCellText(1, 5, "final");
  drain(model);
  expectModelMatchesGrid(model, grid);
  EXPECT_EQ(model.data(model.index(0, 5), Qt::DisplayRole).toString(), QStringLiteral("final"));
}

TEST(SourceGridView, ColumnsFollowTheGridSetUp) {
  SourceGrid grid;
  SourceGridModel model(grid);
  SourceGridView view(&model, nullptr);
  const int widths[SourceGrid::kColumnCount] = {20, 40, 190, 200, 120, 140, 0, 110, 110, 140, 60};
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) {
    grid.setColumn(c, GridColumn{"c" + std::to_string(c), widths[c], HeaderAlignment::Centre, c == 0});
  }
  drain(model);
  // Column 5 is left out because it may be wider than the 140 it was given.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(view.columnWidth(c), widths[c]) << c;
  // The check information takes at least its width, and its longest verdict.
  EXPECT_EQ(view.columnWidth(5), view.defaultWidth(5));
  EXPECT_GE(view.columnWidth(5), widths[5]);
  // Its width was given as 0, which hides the column.
  EXPECT_TRUE(view.isColumnHidden(6));
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("c2"));
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
}

}  // namespace
}  // namespace tivora
