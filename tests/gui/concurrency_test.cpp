// Worker threads change rows and cells while the UI thread reloads: nothing
// may crash, and once everyone has stopped the view shows exactly the grid.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <atomic>
#include <thread>

#include "app_fixture.h"
#include "common/text_rules.h"

namespace tivora::testing {
namespace {

using Concurrency = AppFixture;

TEST_F(Concurrency, TicksAndCellWritesFromThreadsDuringReloadsLoseNothing) {
  ASSERT_EQ(start(), StartupResult::Ready);
  std::vector<StoredRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({0, "n" + std::to_string(i), "http://h/" + std::to_string(i), "t", ""});
  appendRows(rows);
  reloadList();
  settle();

  std::atomic<bool> stop{false};
  // Runs against the reloads and the verdict writer at the same time, without pausing.
  std::thread ticker([&] {
    while (!stop) invertAllChecks();
  });
  std::thread verdicts([&] {
    for (int i = 0; !stop; ++i) {
      const int count = sourceGrid().rowCount() - 1;
      // During a reload the grid may hold nothing but its heading, and the remainder below must
      // not divide by zero.
      if (count <= 0) continue;
      // Goes through the rows in turn: with 300 sources, i from 0 to 299 gives rows 1 to 300, and
      // 300 starts again at 1. A reload may change the grid between the count and the write.
      const int row = 1 + i % count;
      const std::string verdict = (i % 2) ? g("失效") : g("有效");
      sourceGrid().setCellText(row, 5, verdict);
      colourRowByVerdict(row, verdict);
    }
  });
  // The reloads happen here on the UI thread, with events handled in between so that the view
  // takes in changes half way through.
  for (int round = 0; round < 15; ++round) {
    reloadList();
    QApplication::processEvents();
  }
  stop = true;
  // Both writers must have ended before the last changes and the comparison, or the grid could
  // move on while it is being read.
  ticker.join();
  verdicts.join();

  // The last change of each kind after the storm must reach the view.
  sourceGrid().setCellText(7, 5, g("超时"));
  invertAllChecks();
  settle();
  QAbstractItemModel* model = window_->grid()->model();
  ASSERT_EQ(model->rowCount(), sourceGrid().rowCount() - 1);
  ASSERT_EQ(model->rowCount(), 300);
  for (int r = 0; r < model->rowCount(); ++r) {
    // The model has no heading row, so its row r is grid row r + 1. The texts start at column 1,
    // so text[4] is column 5, the verdict, and text[5] is column 6, the hidden ID.
    const GridRow row = sourceGrid().row(r + 1);
    ASSERT_EQ(model->data(model->index(r, 5)).toString().toStdString(), utf8FromGbk(row.text[4])) << r;
    ASSERT_EQ(model->data(model->index(r, 6)).toString().toStdString(), row.text[5]) << r;
    ASSERT_EQ(model->data(model->index(r, 0), Qt::CheckStateRole).toInt(), row.checked ? Qt::Checked : Qt::Unchecked);
  }
  // Model row 6 is grid row 7, which was written last.
  EXPECT_EQ(model->data(model->index(6, 5)).toString(), QStringLiteral("超时"));
}

}  // namespace
}  // namespace tivora::testing

namespace tivora::testing {
namespace {

TEST_F(Concurrency, AReloadOnAWorkerThreadReachesTheView) {
  ASSERT_EQ(start(), StartupResult::Ready);
  appendRows({{0, g("甲"), "http://a", "t", g("失效")}, {0, g("乙"), "http://b", "t", ""}});
  // Ticked beforehand so that the test can see the reload clear it.
  window_->checkAllBox()->setChecked(true);
  std::atomic<bool> done{false};
  // The UI thread goes on handling events while this runs and joins only once done is set, so a
  // reload that needs the UI thread's event loop is not held up.
  std::thread importer([&] {
    reloadList();
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
  importer.join();
  settle();
  EXPECT_EQ(window_->grid()->model()->rowCount(), 2);
  EXPECT_EQ(window_->grid()->model()->data(window_->grid()->model()->index(1, 2)).toString(), QStringLiteral("乙"));
  EXPECT_FALSE(window_->checkAllBox()->isChecked());
  // No texts were taken earlier in this test, so the four are all those recorded since start(),
  // not only the reload's.
  EXPECT_EQ(takeStatusTexts().size(), 4u);
}

}  // namespace
}  // namespace tivora::testing
