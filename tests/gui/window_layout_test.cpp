// The main window's size, the grid's columns and its scrolling, through the
// real widgets and mouse input (offscreen; the window manager's part is in
// window_manager_test.cpp).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "settings/settings.h"
#include "uikit/kit_style.h"
#include "uikit/popup_menu.h"
#include "uikit/skin_button.h"
#include "uikit/status_line_widget.h"

namespace tivora::testing {
namespace {

// Works the started main window with mouse and keys, then checks geometry, pixels, focus, editors
// and the bytes of the settings file. A test begins with startWithRows(), which fills the store
// and the grid; pointers taken from window_ hold only until restart(), which replaces both the
// window and the context. The settings file at files_.settingsPath outlives that change, so it is
// what carries sizes and column widths from one start to the next. The grid shows its columns
// through two views, its own and frozenView() lying over its left end, and many checks turn on
// which of the two gets an event.
class WindowLayout : public AppFixture {
 protected:
  // Rows are numbered from 1, and odd ones get the verdict 失效, even ones 有效. The id is passed as 0
  // here; the stability test later reaches the first two rows as ids 1 and 2.
  void startWithRows(int n) {
    ASSERT_EQ(start(), StartupResult::Ready);
    std::vector<StoredRow> rows;
    for (int i = 1; i <= n; ++i) {
      rows.push_back({0, g("频道") + std::to_string(i), "http://example.com/live/" + std::to_string(i) + "/index.m3u8",
                      "2027-01-02 10:00:00", i % 2 ? g("失效") : g("有效")});
    }
    appendRows(rows);
    reloadList();
    settle();
  }

  // The window is destroyed before the teardown call and before the context is replaced. files_ is
  // left alone, so the second start finds whatever the first window saved.
  void restart() {
    window_.reset();
    onMainWindowDestroying();
    context_ = std::make_unique<AppContext>();
    ASSERT_EQ(start(), StartupResult::Ready);
    settle();
  }

  // Read in binary so that the text can be compared byte for byte with what a test wrote. A file
  // that is not there gives an empty string, not a failure.
  std::string settingsText() {
    std::ifstream in(files_.settingsPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Drags with the left button from `from` to `to` on `w`.
  static void drag(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    // The stop halfway gives the widget a move with the button held before the final one, as a
    // real drag would.
    QTest::mouseMove(w, (from + to) / 2);
    QTest::mouseMove(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    // Layout changes that were posted during the drag are carried out here, so callers can check
    // geometry straight away.
    QApplication::processEvents();
  }

  // The widget a click at `at` (in the grid's viewport) lands on.
  QWidget* widgetUnder(QPoint atInGrid) {
    // The point goes through global coordinates because the grid's viewport and the window have
    // different origins. childAt() returns the topmost visible child, so where the kept columns
    // cover the grid this is their viewport and not the grid's.
    SourceGridView* grid = window_->grid();
    return window_->childAt(window_->mapFromGlobal(grid->viewport()->mapToGlobal(atInGrid)));
  }

  // Drags the right border of the header section of `column` by `dx`.
  void dragColumnBorder(QTableView* view, int column, int dx) {
    QHeaderView* header = view->horizontalHeader();
    // This is the last pixel inside the section, where the header takes a press as a resize. The
    // position already allows for scrolling: a column that starts at 60 and is 100 wide gives 159.
    const int border = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    drag(header->viewport(), QPoint(border, 12), QPoint(border + dx, 12));
  }

  // The margins are fixed and the grid takes the rest. For 774 by 589 the grid is 753 by 497 at
  // (10, 66), so its bottom is 562 and the status line starts at 561, overlapping it by two pixel
  // rows. The tick-all box stays put at any size, and the probe surface must lie beyond the right
  // edge, out of sight.
  void expectLaidOutFor(QSize size) {
    EXPECT_EQ(window_->size(), size);
    const QRect grid(10, 66, size.width() - 21, size.height() - 92);
    EXPECT_EQ(window_->grid()->geometry(), grid);
    EXPECT_EQ(window_->statusLine()->geometry(), QRect(10, grid.bottom() - 1, grid.width(), 25));
    EXPECT_EQ(window_->checkAllBox()->geometry(), QRect(14, 71, 13, 13));
    EXPECT_GT(window_->probeSurface()->x(), size.width());
    EXPECT_LE(window_->maximiseButton()->geometry().right(), size.width());
  }
};

TEST_F(WindowLayout, TheBorderResizesTheWindowAndTheGridAndStripGrowWithIt) {
  startWithRows(3);
  expectLaidOutFor(QSize(774, 589));
  // The bottom-right corner, dragged by hand (the offscreen platform moves
  // no windows of its own).
  drag(window_.get(), QPoint(772, 587), QPoint(772 + 226, 587 + 111));
  // The corner is grabbed two pixels in from the edge, and the size follows the distance dragged:
  // 774 + 226 and 589 + 111.
  expectLaidOutFor(QSize(1000, 700));
  // The window never gets smaller than its first size.
  drag(window_.get(), QPoint(998, 698), QPoint(300, 200));
  // The drag asks for 1000 - 698 = 302 by 700 - 498 = 202, so both directions are held at the
  // minimum.
  expectLaidOutFor(QSize(774, 589));
  // Only the border grabs: inside it a drag changes nothing.
  drag(window_.get(), QPoint(40, 40), QPoint(400, 400));
  EXPECT_EQ(window_->size(), QSize(774, 589));
}

TEST_F(WindowLayout, TheSizeIsKeptInItsOwnSectionAndComesBackAtTheNextStart) {
  startWithRows(3);
  const std::string before = g("[检测设置]\n检测长度=1\n");
  // Written after the start, so the save has to merge with lines that the running window did not
  // put there. The temporary stream closes at the end of the statement, so the bytes are on file
  // before the drag.
  std::ofstream(files_.settingsPath, std::ios::binary) << before;
  drag(window_.get(), QPoint(772, 587), QPoint(772 + 16, 587 + 61));
  ASSERT_EQ(window_->size(), QSize(790, 650));
  restart();
  expectLaidOutFor(QSize(790, 650));
  const std::string text = settingsText();
  // rfind() with position 0 can match only at the very start, which makes this a test for a
  // prefix.
  EXPECT_EQ(text.rfind(before, 0), 0u) << "the settings' lines stay first, as they were";
  EXPECT_NE(text.find(g("[窗口布局]")), std::string::npos) << text;
  EXPECT_NE(text.find(g("宽度=790")), std::string::npos) << text;
  EXPECT_NE(text.find(g("高度=650")), std::string::npos) << text;
  EXPECT_EQ(currentSettings()->checkSize, 1);
}

// No restart and no wait come between the drag and the reading, so the close itself has to write
// the size: 774 + 10 and 589 + 20.
TEST_F(WindowLayout, AClosingWindowWritesItsLastChangeAtOnce) {
  startWithRows(2);
  drag(window_.get(), QPoint(772, 587), QPoint(772 + 10, 587 + 20));
  window_->close();
  QApplication::processEvents();
  const std::string text = settingsText();
  EXPECT_NE(text.find(g("宽度=784")), std::string::npos) << text;
  EXPECT_NE(text.find(g("高度=609")), std::string::npos) << text;
}

TEST_F(WindowLayout, AReadOnlySettingsFileIsLeftAsItWasAndTheSaveSaysSo) {
  startWithRows(2);
  const std::string before = g("[检测设置]\n检测长度=1\n");
  std::ofstream(files_.settingsPath, std::ios::binary) << before;
  std::filesystem::permissions(files_.settingsPath, std::filesystem::perms::owner_read);
  drag(window_.get(), QPoint(772, 587), QPoint(772 + 10, 587 + 20));
  FileError error;
  EXPECT_FALSE(window_->saveLayout(&error));
  EXPECT_FALSE(error.text.empty());
  EXPECT_EQ(settingsText(), before);
  std::filesystem::permissions(files_.settingsPath, std::filesystem::perms::owner_all);
  // Nothing is dragged again before this second save, so the failed one must have left the new
  // width still waiting to be written.
  EXPECT_TRUE(window_->saveLayout(&error));
  EXPECT_NE(settingsText().find(g("宽度=784")), std::string::npos);
}

// One window goes and another comes up without any drag, and neither step may create the file.
TEST_F(WindowLayout, AWindowNobodyResizedWritesNoSettingsFile) {
  startWithRows(2);
  restart();
  EXPECT_FALSE(std::filesystem::exists(files_.settingsPath));
}

TEST_F(WindowLayout, DraggedColumnWidthsSurviveF5AndARestart) {
  startWithRows(3);
  SourceGridView* grid = window_->grid();
  // Widths are taken before the drags and checked as differences, so the test does not depend on
  // the default widths of these two columns.
  const int address = grid->columnWidth(3);
  const int name = grid->columnWidth(2);
  // The address column's border on the grid's own header, and the name's on
  // the header of the columns kept in view, where it shows.
  dragColumnBorder(grid, 3, 60);
  dragColumnBorder(grid->frozenView(), 2, -30);
  ASSERT_EQ(grid->columnWidth(3), address + 60);
  ASSERT_EQ(grid->columnWidth(2), name - 30);
  EXPECT_EQ(grid->frozenView()->columnWidth(2), name - 30);
  // The kept view is as wide as its three columns, 20 for the tick, 40 for the ID and then the
  // name, plus one pixel. It has to shrink with the name column, or it would cover part of the
  // address.
  EXPECT_EQ(grid->frozenView()->width(), 20 + 40 + (name - 30) + 1);

  QTest::keyClick(grid, Qt::Key_F5);
  settle();
  // The count is one more than the three sources, while row 0 of the view's model is already the
  // first source.
  EXPECT_EQ(sourceGrid().rowCount(), 4);
  EXPECT_EQ(grid->columnWidth(3), address + 60);
  EXPECT_EQ(grid->columnWidth(2), name - 30);

  restart();
  // The old pointer went with the old window, so the grid has to be fetched again.
  grid = window_->grid();
  EXPECT_EQ(grid->columnWidth(3), address + 60);
  EXPECT_EQ(grid->columnWidth(2), name - 30);
  EXPECT_EQ(grid->frozenView()->columnWidth(2), name - 30);
  EXPECT_EQ(grid->columnWidth(4), 120) << "a column nobody dragged keeps its width";
  const std::string text = settingsText();
  EXPECT_NE(text.find(g("直播地址列宽=") + std::to_string(address + 60)), std::string::npos) << text;
  EXPECT_NE(text.find(g("节目名称列宽=") + std::to_string(name - 30)), std::string::npos) << text;
}

TEST_F(WindowLayout, TheScrollBarMovesTheWayItIsDraggedAndTheFirstColumnsStayInView) {
  startWithRows(30);
  SourceGridView* grid = window_->grid();
  QScrollBar* bar = grid->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the columns are wider than the grid";
  EXPECT_EQ(bar->value(), bar->minimum()) << "the thumb starts at the left";

  // The bar's own way of filling a style option is protected in Qt, so it is copied by hand. The
  // range, page step and position must be the bar's own, or the style would work out the rectangle
  // of a different thumb.
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Horizontal;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  const QRect track = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
  ASSERT_TRUE(thumb.isValid());
  // The thumb is what stands out of the track.
  const QImage picture = bar->grab().toImage();
  const QColor thumbColour = picture.pixelColor(thumb.center());
  // The thumb is at the left end here, so a point just inside the track's right end shows bare
  // track. The thumb must be darker by more than 40 of 255 steps of lightness.
  const QColor trackColour = picture.pixelColor(QPoint(track.right() - 2, track.center().y()));
  EXPECT_LT(thumbColour.lightness() + 40, trackColour.lightness());

  // Dragged right, the grid shows its right end.
  drag(bar, thumb.center(), thumb.center() + QPoint(track.width(), 0));
  // A whole track width is further than the thumb can travel, so the value has to stop at the
  // maximum.
  EXPECT_EQ(bar->value(), bar->maximum());
  const int last = SourceGrid::kColumnCount - 1;
  const QRect lastCell = grid->visualRect(grid->model()->index(0, last));
  EXPECT_LE(lastCell.right(), grid->viewport()->width());
  EXPECT_LT(grid->columnViewportPosition(2), 0) << "the grid's own name column scrolled away";

  // The tick, the ID and the name are still where they were, on top.
  QTableView* kept = grid->frozenView();
  ASSERT_TRUE(kept->isVisible());
  const QPoint nameAt = kept->visualRect(kept->model()->index(0, 2)).center();
  const QPoint inGrid = grid->viewport()->mapFromGlobal(kept->viewport()->mapToGlobal(nameAt));
  // The same spot is looked up from the grid's side, which shows that the kept view really lies on
  // top there and would get the click.
  EXPECT_EQ(widgetUnder(inGrid), kept->viewport());
  EXPECT_EQ(kept->model()->data(kept->indexAt(nameAt)).toString(), QStringLiteral("频道1"));
  // A click there selects that cell.
  QTest::mouseClick(kept->viewport(), Qt::LeftButton, Qt::NoModifier, nameAt);
  EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 2));
  EXPECT_EQ(bar->value(), bar->maximum()) << "and does not scroll the rest back";

  // Dragged back left, it comes back to the left end.
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  // The thumb has moved, so its rectangle is worked out anew from the updated position; a press at
  // the old place could miss it.
  const QRect thumbNow = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  drag(bar, thumbNow.center(), thumbNow.center() - QPoint(track.width(), 0));
  EXPECT_EQ(bar->value(), bar->minimum());
  // Back at its unscrolled place, behind the tick and ID columns: 20 + 40.
  EXPECT_EQ(grid->columnViewportPosition(2), 60);
}

TEST_F(WindowLayout, ACellUnderTheKeptColumnsComesOutWhenGoneTo) {
  startWithRows(3);
  SourceGridView* grid = window_->grid();
  QScrollBar* bar = grid->horizontalScrollBar();
  bar->setValue(bar->maximum());
  grid->scrollTo(grid->model()->index(0, 3));
  // Being inside the viewport is not enough, since the kept columns hide its left part. The
  // address column must begin where they end, less their one extra pixel.
  EXPECT_GE(grid->columnViewportPosition(3), grid->frozenView()->width() - 1);
}

TEST_F(WindowLayout, KeysCarryTheCurrentCellAcrossTheKeptColumnsAndF2EditsWhereItShows) {
  startWithRows(3);
  // A widget reports focus only while its window is active, and the focus checks below rely on
  // that.
  window_->activateWindow();
  SourceGridView* grid = window_->grid();
  QTableView* kept = grid->frozenView();
  const QPoint nameAt = kept->visualRect(kept->model()->index(0, 2)).center();
  QTest::mouseClick(kept->viewport(), Qt::LeftButton, Qt::NoModifier, nameAt);
  ASSERT_EQ(grid->currentIndex(), grid->model()->index(0, 2));
  QTest::keyClick(kept, Qt::Key_Right);
  EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 3));
  EXPECT_TRUE(grid->hasFocus());
  QTest::keyClick(grid, Qt::Key_Left);
  EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 2));
  // Focus has to move along with the current cell, because the view that has it gets the next key
  // and opens the editor.
  EXPECT_TRUE(kept->hasFocus());
  QTest::keyClick(kept, Qt::Key_F2);
  settle();
  QLineEdit* editor = nullptr;
  for (QLineEdit* e : kept->viewport()->findChildren<QLineEdit*>()) {
    // An editor that has been closed can stay a child until it is deleted, so only a visible one
    // counts.
    if (e->isVisible()) editor = e;
  }
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QStringLiteral("频道1"));
  // Tab takes the edit on to the address, on the grid itself.
  QTest::keyClick(editor, Qt::Key_Tab);
  settle();
  bool onGrid = false;
  for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>()) onGrid = onGrid || e->isVisible();
  EXPECT_TRUE(onGrid);
  EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 3));
}

TEST_F(WindowLayout, ARightClickOnASelectedCellOpensTheRowMenuAndNoEditor) {
  startWithRows(3);
  SourceGridView* grid = window_->grid();
  // Column 2 is covered by the kept view and column 3 is on the grid itself, so the two rounds
  // send their clicks to different widgets.
  for (int column : {2, 3}) {
    SCOPED_TRACE(column);
    const QPoint at = grid->visualRect(grid->model()->index(1, column)).center();
    QWidget* target = widgetUnder(at);
    ASSERT_NE(target, nullptr);
    const QPoint local = target->mapFromGlobal(grid->viewport()->mapToGlobal(at));
    // Selected by one click, clicked once more, then the right button.
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, local);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, local);
    ASSERT_TRUE(grid->selectionModel()->isSelected(grid->model()->index(1, column)));
    QStringList seen;
    QString popupClass;
    // Armed before the press, because the menu may run an event loop of its own while the press is
    // still being handled. The timer fires inside it, reads the entries and closes the menu with
    // Escape. If no popup is up, both results stay empty and the checks below fail.
    QTimer::singleShot(0, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      if (popup == nullptr) return;
      popupClass = QString::fromLatin1(popup->metaObject()->className());
      if (auto* panel = qobject_cast<kit::MenuPanel*>(popup)) seen = panel->itemTexts();
      QTest::keyClick(popup, Qt::Key_Escape);
    });
    QTest::mousePress(target, Qt::RightButton, Qt::NoModifier, local);
    QTest::mouseRelease(target, Qt::RightButton, Qt::NoModifier, local);
    QApplication::processEvents();
    EXPECT_EQ(popupClass, QStringLiteral("tivora::kit::MenuPanel"));
    EXPECT_EQ(seen.value(0), QStringLiteral("播放当前节目源"));
    // No editor comes up afterwards to take the next right click.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    // A click on a cell already selected can start an item view's delayed edit, which waits for
    // the double-click interval. The wait above runs 200 ms past that, so a late editor would be
    // showing by now.
    for (QLineEdit* e : grid->findChildren<QLineEdit*>()) EXPECT_FALSE(e->isVisible());
  }
  // A double click still edits, where the cell shows.
  const QPoint at = grid->visualRect(grid->model()->index(0, 2)).center();
  QWidget* target = widgetUnder(at);
  const QPoint local = target->mapFromGlobal(grid->viewport()->mapToGlobal(at));
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, local);  // a double click's first press
  QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, local);
  settle();
  bool editing = false;
  for (QLineEdit* e : grid->frozenView()->viewport()->findChildren<QLineEdit*>()) editing = editing || e->isVisible();
  EXPECT_TRUE(editing);
}

TEST_F(WindowLayout, TheStabilityCellDrawsTheLatestOutcomesNewestAtTheRight) {
  startWithRows(2);
  SourceGridView* grid = window_->grid();
  RecentOutcomes recent;
  // Ten outcomes in all, oldest first: seven valid, one timed out, one invalid, one valid. That
  // makes the 8/10 checked at the end.
  for (int i = 0; i < 7; ++i) recent.push(CheckOutcome::Valid);
  recent.push(CheckOutcome::TimedOut);
  recent.push(CheckOutcome::Invalid);
  recent.push(CheckOutcome::Valid);
  Settings colours = *currentSettings();
  // Only the middle byte is set, so the value means the same green whether red or blue comes
  // first.
  colours.validColor = 0x00A000;  // green, so each outcome has a colour of its own
  settingsStore().publish(colours);
  ASSERT_TRUE(sourceGrid().setStabilityById(1, recent));
  RecentOutcomes two;
  two.push(CheckOutcome::Invalid);
  two.push(CheckOutcome::Valid);
  ASSERT_TRUE(sourceGrid().setStabilityById(2, two));
  settle();
  // The picture is grabbed from the viewport, so the column has to be scrolled into view first.
  grid->scrollTo(grid->model()->index(0, SourceGrid::kStabilityColumn));
  settle();

  // The colour of each of the ten places, left to right.
  const auto places = [&](int row) {
    const QRect cell = grid->visualRect(grid->model()->index(row, SourceGrid::kStabilityColumn));
    const QImage picture = grid->viewport()->grab(cell).toImage();
    std::vector<QColor> found;
    // This has to follow the cell's own drawing. Places are 3 to 8 pixels wide and the row of ten
    // ends 4 pixels from the right edge. A cell 60 wide gives places of (60 - 8) / 10 = 5 starting
    // at 6, so the first is sampled at x = 8 and the last at x = 53.
    const int slot = std::clamp((cell.width() - 8) / 10, 3, 8);
    const int left = cell.width() - 4 - slot * 10;
    for (int k = 0; k < 10; ++k) found.push_back(picture.pixelColor(left + k * slot + slot / 2, cell.height() / 2));
    return found;
  };
  const QColor valid(0, 0xA0, 0);
  const QColor timeout = kit::fromWindowsColour(static_cast<unsigned>(colours.timeoutColor));
  const QColor invalid = kit::fromWindowsColour(static_cast<unsigned>(colours.invalidColor));
  const std::vector<QColor> full = places(0);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(full[k], valid) << k;
  EXPECT_EQ(full[7].rgb(), timeout.rgb());
  EXPECT_EQ(full[8].rgb(), invalid.rgb());
  EXPECT_EQ(full[9], valid);
  // Two checks so far: the two right-hand places.
  const std::vector<QColor> shortOne = places(1);
  // With only two checks made, the eight places to the left must not look like outcomes, neither
  // valid nor invalid.
  for (int k = 0; k < 8; ++k) {
    EXPECT_NE(shortOne[k], valid) << k;
    EXPECT_NE(shortOne[k].rgb(), invalid.rgb()) << k;
  }
  EXPECT_EQ(shortOne[8].rgb(), invalid.rgb());
  EXPECT_EQ(shortOne[9], valid);

  // The figure is in the tooltip.
  EXPECT_EQ(grid->model()->index(0, SourceGrid::kStabilityColumn).data(Qt::ToolTipRole).toString(),
            QStringLiteral("稳定性：8/10"));
  EXPECT_EQ(grid->model()->index(0, SourceGrid::kStabilityColumn).data(Qt::DisplayRole).toString(),
            QStringLiteral("8/10"));
}

}  // namespace
}  // namespace tivora::testing
