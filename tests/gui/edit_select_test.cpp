// Edits, selections and deletes as a user makes them in the real window,
// and failures of the store that must leave the grid as it was.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>
#include <fstream>

#include "app_fixture.h"
#include "listview/row_editing.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "uikit/status_line_widget.h"

namespace tivora::testing {
namespace {

// Acts on the real window with key presses, clicks and the program's own commands, then compares
// the grid with the table. SetUp starts the program and gives the grid the focus; a test fills the
// table with numbered rows, acts, and lets settle() or waitForJobs() finish the work before it
// looks. Grid rows count from 1 below a header while the view's model counts from 0, so the
// helpers subtract one. The expected ID lists rely on a fresh store numbering its rows from 1.
class EditSelect : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
    window_->activateWindow();
    window_->grid()->setFocus();
  }

  void fillAndReload(int n) {
    std::vector<StoredRow> rows;
    // Name and address both carry the row's number, so an edit that lands in the wrong record can
    // be seen.
    for (int i = 1; i <= n; ++i) rows.push_back({0, g("节目") + std::to_string(i), "http://a/" + std::to_string(i), "t", ""});
    appendRows(rows);
    // The rows were added behind the grid's back, so it shows them only after a reload.
    reloadList();
    settle();
  }

  QLineEdit* openEditor(int gridRow, int column) {
    SourceGridView* view = window_->grid();
    const QModelIndex index = view->model()->index(gridRow - 1, column);
    // Made current first, because the tests later close whatever editor is open at the current
    // index.
    view->setCurrentIndex(index);
    view->edit(index);
    settle();
    for (QLineEdit* e : view->findChildren<QLineEdit*>()) {  // the kept columns edit on their own table
      if (e->isVisible()) return e;
    }
    return nullptr;
  }

  // The point is in viewport coordinates, so clicks have to be sent to the viewport and not to the
  // view.
  QPoint cellCentre(int gridRow, int column) {
    SourceGridView* view = window_->grid();
    return view->visualRect(view->model()->index(gridRow - 1, column)).center();
  }
};

TEST_F(EditSelect, AnEditIsStoredForItsOwnRecordHoweverItEnds) {
  struct Ending {
    const char* name;
    std::function<void(QLineEdit*)> finish;
  };
  // Each ending is tried on the row of its own number. The click is the fourth, so it lands in the
  // address cell of the very row being edited.
  const Ending endings[] = {
      {"Tab", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Tab); }},
      {"Shift+Tab", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Backtab, Qt::ShiftModifier); }},
      {"Return", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }},
      {"a click elsewhere",
       [this](QLineEdit*) { QTest::mouseClick(window_->grid()->viewport(), Qt::LeftButton, {}, cellCentre(4, 3)); }},
  };
  fillAndReload(4);
  int row = 1;
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    QLineEdit* editor = openEditor(row, 2);
    ASSERT_NE(editor, nullptr);
    const QString text = QStringLiteral("改名 ") + QString::fromUtf8(ending.name);
    editor->setText(text);
    ending.finish(editor);
    settle();
    // Whatever editor the ending opened next is left without a change.
    window_->grid()->closePersistentEditor(window_->grid()->currentIndex());
    settle();
    const std::vector<StoredRow> stored = storedRows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(utf8FromGbk(stored[static_cast<std::size_t>(row - 1)].name), text.toStdString());
    // Looks at the rows below the edited one. After the second ending row is 2, so i runs over 2
    // and 3, which are 节目3 and 节目4: moving on from an editor must not have written into the next
    // record.
    for (std::size_t i = static_cast<std::size_t>(row); i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].name, g("节目") + std::to_string(i + 1)) << i;
      EXPECT_EQ(stored[i].address, "http://a/" + std::to_string(i + 1)) << i;
    }
    ++row;
  }
  reloadList();  // F5 brings back what is stored, and that is the edits
  settle();
  EXPECT_EQ(sourceGrid().cellText(1, 2), g("改名 Tab"));
  EXPECT_EQ(sourceGrid().cellText(2, 2), g("改名 Shift+Tab"));
}

// What a source's playlist said follows an edit of its address in the
// grid (relabelled or changed), and a delete takes it along.
TEST_F(EditSelect, AnEditedAddressKeepsItsPlaylistAttributesAndADeleteDropsThem) {
  fillAndReload(2);
  const std::vector<StoredRow> before = storedRows();
  ASSERT_EQ(before.size(), 2u);
  PlaylistExtras kept;
  kept.info = "-1 tvg-id=\"x\"";
  kept.options = "#EXTVLCOPT:http-user-agent=U/1\n";
  ASSERT_TRUE(sidecarReplacePlaylistExtras(SourceStore(), before[0].id, before[0].address, kept));
  // The second edit starts from the result of the first: the address first gets a label, then
  // changes to another host, and the attributes must survive both.
  for (const char* address : {"http://a/1$线路1", "http://b/elsewhere"}) {
    SCOPED_TRACE(address);
    QLineEdit* editor = openEditor(1, 3);
    ASSERT_NE(editor, nullptr);
    editor->setText(QString::fromUtf8(address));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    window_->grid()->closePersistentEditor(window_->grid()->currentIndex());
    settle();
    // The new address must be in the table before the attributes are looked up under it.
    ASSERT_EQ(utf8FromGbk(storedRows()[0].address), address);
    PlaylistExtras now;
    ASSERT_TRUE(sidecarPlaylistExtrasOf(SourceStore(), before[0].id, g(address), &now));
    EXPECT_EQ(now.info, kept.info);
    // Never set in kept, so the value must have been read out of the http-user-agent option line.
    EXPECT_EQ(now.userAgent, "U/1");
  }
  window_->grid()->setCurrentIndex(window_->grid()->model()->index(0, 2));
  deleteRecords({before[0].id});
  settle();
  PlaylistExtrasTable table;
  // The whole table is loaded, not just this record's entry, so attributes left under one of its
  // former addresses would be found too.
  ASSERT_TRUE(sidecarLoadPlaylistExtras(SourceStore(), &table));
  EXPECT_TRUE(table.empty());
}

TEST_F(EditSelect, CtrlClickedRowsAreDeletedAndNoRowInBetween) {
  fillAndReload(6);
  QWidget* viewport = window_->grid()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, cellCentre(2, 2));
  // Adds row 5 to the selection without the rows between, so deleteSelectedRange has to take 2 and
  // 5 and leave 3 and 4.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, cellCentre(5, 2));
  settle();
  // The question comes up inside the delete call, and without a prepared answer it would count as
  // refused.
  answerConfirm(true);
  deleteSelectedRange();
  settle();
  EXPECT_EQ(gridIds(), (std::vector<std::string>{"1", "3", "4", "6"}));
  std::vector<std::string> stored;
  for (const StoredRow& r : storedRows()) stored.push_back(std::to_string(r.id));
  EXPECT_EQ(stored, gridIds());
  // Column 1 shows the running number, which must close up after the delete: IDs 1, 3, 4, 6 are
  // numbered 1 to 4.
  for (int r = 1; r < sourceGrid().rowCount(); ++r) EXPECT_EQ(sourceGrid().cellText(r, 1), std::to_string(r));
}

TEST_F(EditSelect, ALongDeleteSaysItIsRunningWhileItsRowsGo) {
  fillAndReload(800);
  // This replaces the recorder that start() attached, so the text is read from the widget in this
  // test.
  window_->statusLine()->attachToStatusLine();  // the strip itself, not the recorder
  // No row is ticked after the reload, so inverting ticks all 800.
  invertAllChecks();
  settle();
  // The start text, then the count so far: "删除节目源中 ..." either way.
  const QString runningText = QStringLiteral("删除节目源中 ");
  // Looked at on the UI thread as the rows go, not from another thread.
  bool seenWhileRunning = false;
  // The signal comes before the rows leave the model, so they are still counted. Asking for more
  // than one row means that a text seen just as the last single row goes is not enough.
  const QMetaObject::Connection watch = QObject::connect(
      window_->grid()->model(), &QAbstractItemModel::rowsAboutToBeRemoved, window_->grid(), [&] {
        if (window_->statusLine()->shownText().startsWith(runningText) &&
            window_->grid()->model()->rowCount() > 1) {
          seenWhileRunning = true;
        }
      });
  answerConfirm(true);
  deleteCheckedRows();
  waitForJobs();
  // The handler writes to a local variable, so it must be gone before this function returns; the
  // window lives on until TearDown.
  QObject::disconnect(watch);
  EXPECT_TRUE(seenWhileRunning);
  EXPECT_EQ(sourceGrid().rowCount(), 1);
  EXPECT_TRUE(window_->statusLine()->shownText().startsWith(QStringLiteral("选中节目源删除完成！")));
}

TEST_F(EditSelect, ADeleteThatFailsInTheStoreLeavesTheGridAsItWas) {
  fillAndReload(3);
  sourceGrid().setChecked(2, true);
  // With the store closed the delete cannot succeed, though the grid still shows its rows and the
  // second one is ticked.
  ASSERT_TRUE(SourceStore().Close());
  takeStatusTexts();
  answerConfirm(true);
  deleteCheckedRows();
  waitForJobs();
  // Row 2 must still be there: the grid may drop a row only once the store has.
  EXPECT_EQ(gridIds(), (std::vector<std::string>{"1", "2", "3"}));
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind(g("删除失败"), 0), 0u) << utf8FromGbk(texts.back());
}

TEST_F(EditSelect, AReloadThatCannotReadTheStoreKeepsTheRowsAndSaysWhy) {
  fillAndReload(3);
  ASSERT_TRUE(SourceStore().Close());
  // The file cut down to its first page: what is left cannot be read.
  std::filesystem::resize_file(std::filesystem::path(files_.storePath), 4096);
  // Opening the cut file may succeed or fail; the test accepts both and just prints which it was.
  // What counts is how the reload behaves afterwards.
  const bool reopened = openSourceStore(files_.storePath);
  // Drops texts from before the reload, so the single text expected below is the reload's own.
  takeStatusTexts();
  reloadList();
  settle();
  EXPECT_EQ(gridIds(), (std::vector<std::string>{"1", "2", "3"}));
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_EQ(texts.size(), 1u) << "reopened: " << reopened;
  EXPECT_EQ(texts[0].rfind(g("列表载入失败，保留原有列表。错误信息:"), 0), 0u) << utf8FromGbk(texts[0]);
}

}  // namespace
}  // namespace tivora::testing
