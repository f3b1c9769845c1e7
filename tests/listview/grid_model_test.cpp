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

void drain(SourceGridModel& model) {
  QApplication::processEvents();
  model.applyPendingChanges();
}

// Every cell the model shows equals the grid's.
void expectModelMatchesGrid(const SourceGridModel& model, const SourceGrid& grid) {
  ASSERT_EQ(model.rowCount(), grid.rowCount() - 1);
  for (int r = 0; r < model.rowCount(); ++r) {
    const GridRow row = grid.row(r + 1);
    for (int c = 1; c < SourceGrid::kColumnCount; ++c) {
      ASSERT_EQ(model.data(model.index(r, c), Qt::DisplayRole).toString().toStdString(),
                utf8FromGbk(row.text[static_cast<std::size_t>(c - 1)]))
          << "row " << r + 1 << " column " << c;
    }
    ASSERT_EQ(model.data(model.index(r, 0), Qt::CheckStateRole).toInt(), row.checked ? Qt::Checked : Qt::Unchecked);
  }
}

TEST(SourceGridModel, ShowsCellsTicksAndColoursOfTheGrid) {
  SourceGrid grid;
  SourceGridModel model(grid);
  grid.setRowCount(3);
  GridRow row;
  row.text[1] = gbkFromUtf8("中央一台");
  row.colour = 3672567;  // red 247, green 9, blue 56
  row.checked = true;
  grid.setRows(2, {row});
  drain(model);
  EXPECT_EQ(model.rowCount(), 2);
  const QModelIndex name = model.index(1, 2);
  EXPECT_EQ(model.data(name, Qt::DisplayRole).toString(), QStringLiteral("中央一台"));
  EXPECT_EQ(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(model.index(1, 6), Qt::ForegroundRole).value<QColor>(), QColor(247, 9, 56));
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());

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
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.setRowCount(7);
  for (int r = 1; r <= 6; ++r) grid.setCellText(r, 6, std::to_string(r));
  // Rows that were 2, 4 and 5: 2, then 3, then 3 again.
  grid.deleteRow(2);
  grid.deleteRow(3);
  grid.deleteRow(3);
  grid.setRowCount(5);
  grid.setCellText(4, 6, "new");
  drain(model);
  expectModelMatchesGrid(model, grid);
  EXPECT_EQ(grid.cellText(1, 6), "1");
  EXPECT_EQ(grid.cellText(2, 6), "3");
  EXPECT_EQ(grid.cellText(3, 6), "6");
}

TEST(SourceGridModel, ChangesFromSeveralThreadsWhileTheUiReloadsLeaveModelAndGridAlike) {
  SourceGrid grid;
  SourceGridModel model(grid);
  SourceGridView view(&model, nullptr);
  view.resize(753, 497);
  view.show();
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  grid.setRowCount(201);

  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) grid.invertChecks();
  });
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const int rows = grid.rowCount() - 1;
      if (rows > 0) grid.setCellText(1 + i % rows, 5, "w" + std::to_string(i));
    }
  });
  // The UI thread keeps reloading: clear, resize, refill, delete.
  for (int round = 0; round < 60; ++round) {
    grid.reset();
    grid.setRowCount(1 + (round * 37) % 250);
    std::vector<GridRow> rows(static_cast<std::size_t>(grid.rowCount() - 1));
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k].text[5] = std::to_string(k + 1);
    grid.setRows(1, std::move(rows));
    if (grid.rowCount() > 3) grid.deleteRow(2);
    QApplication::processEvents();
  }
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
  const int widths[] = {20, 40, 190, 200, 120, 140, 0};
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) {
    grid.setColumn(c, GridColumn{"c" + std::to_string(c), widths[c], HeaderAlignment::Centre, c == 0});
  }
  drain(model);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(view.columnWidth(c), widths[c]) << c;
  EXPECT_TRUE(view.isColumnHidden(6));
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("c2"));
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
}

}  // namespace
}  // namespace tivora
