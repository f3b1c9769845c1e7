/*
 * Tests the popup menu from placement and size up to choosing and closing. The first two tests
 * check computed geometry without opening anything. The others open a real menu, and since popup
 * runs its own event loop, they queue their actions with whenOpen beforehand and check the results
 * once popup has returned. Variables captured by reference carry what was seen inside the loop
 * back to the test.
 */
#include "uikit/popup_menu.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QTimer>
#include <QtTest/QTest>

#include "uikit/kit_style.h"

namespace tivora::kit {
namespace {

TEST(MenuPlacement, OpensAtThePointerUnlessAnEdgeIsInTheWay) {
  const QRect work(0, 0, 1000, 700);
  const QSize size(120, 100);
  struct Case {
    QPoint pointer;
    QPoint expected;
  };
  // The two directions treat the 5 pixels differently: sideways they relax the test for fitting
  // and are not added to the flipped position (886 - 120 = 766), while upwards they shift the
  // flipped position and play no part in the test.
  const Case cases[] = {
      {{100, 100}, {100, 100}},
      {{885, 100}, {885, 100}},  // 885 + 120 - 5 = 1000: still fits
      {{886, 100}, {766, 100}},  // one more pixel: opens to the left
      {{100, 600}, {100, 600}},  // 600 + 100 = 700: fits
      {{100, 601}, {100, 506}},  // opens above: 601 - 100 + 5
      {{990, 690}, {870, 595}},  // both at once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menuPosition(c.pointer, size, work), c.expected) << c.pointer.x() << "," << c.pointer.y();
  }
}

TEST(MenuGeometry, HeightAndWidthFollowTheItems) {
  PopupMenu sub;
  sub.addItem(QStringLiteral("x"));
  PopupMenu plain;
  plain.addItem(QStringLiteral("删除选中节目源(Delete快捷键)"));
  plain.addItem(QStringLiteral("短"));
  plain.addSeparator();
  const QFontMetrics metrics(defaultFont());
  // Measured with the same font as the panel, so the expected width holds whichever font is
  // installed.
  const int widest = metrics.horizontalAdvance(QStringLiteral("删除选中节目源(Delete快捷键)"));
  // Height is 8 above, 22 for each of two items, 3 for the separator and 8 below: 63. Width is the
  // widest text plus 50.
  EXPECT_EQ(plain.panelSize(metrics), QSize(widest + 50, 8 + 22 + 22 + 3 + 8));

  // A copy, so the link is added without changing plain.
  PopupMenu linked = plain;
  linked.addSubMenu(QStringLiteral("过滤删除"), &sub);
  // The link's text is shorter than the widest item, so the extra 15 comes from having a sub-menu
  // at all. Its row adds another 22, giving a height of 85.
  EXPECT_EQ(linked.panelSize(metrics), QSize(widest + 50 + 15, 8 + 22 + 22 + 3 + 22 + 8));

  const std::vector<MenuItem>& items = linked.items();
  EXPECT_EQ(itemBand(items, 0).top, 8);
  // Bands stack from the top margin: two items of 22 put the separator at 52, and its height of 3
  // puts the next item at 55.
  EXPECT_EQ(itemBand(items, 2).top, 8 + 44);
  EXPECT_EQ(itemBand(items, 2).height, 3);
  EXPECT_EQ(itemBand(items, 3).top, 8 + 44 + 3);
}

// Runs `inspect` against the open top panel once the menu's loop is running.
void whenOpen(const std::function<void(MenuPanel*)>& inspect) {
  // Must be called before popup, which does not return until the menu has closed. The zero timer
  // fires once events are processed. The function is captured by value because whenOpen has
  // returned by then, and it receives nullptr if no menu panel is open.
  QTimer::singleShot(0, [inspect] { inspect(qobject_cast<MenuPanel*>(QApplication::activePopupWidget())); });
}

TEST(PopupMenu, ChoosingAnItemClosesTheMenuThenRunsItsRoutine) {
  PopupMenu menu;
  int runs = 0;
  // Starts as true so that a routine that never runs fails the check below as well.
  bool openWhileRunning = true;
  menu.addItem(QStringLiteral("一"), [&] {
    ++runs;
    openWhileRunning = QApplication::activePopupWidget() != nullptr;
  });
  menu.addItem(QStringLiteral("二"));
  QStringList seen;
  whenOpen([&](MenuPanel* panel) {
    ASSERT_NE(panel, nullptr);
    seen = panel->itemTexts();
    panel->activate(0);
  });
  menu.popup(QPoint(100, 100));
  EXPECT_EQ(seen, (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(openWhileRunning);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Escape, a click outside and the program losing focus each close the
// menu without running anything.
TEST(PopupMenu, EachWayOfClosingRunsNothing) {
  struct Case {
    const char* label;
    // Each case acts on the open panel; the loop below gives each its own menu and counter.
    std::function<void(MenuPanel*)> close;
  } cases[] = {
      {"Escape", [](MenuPanel* panel) { QTest::keyClick(panel, Qt::Key_Escape); }},
      {"a click outside",
       [](MenuPanel* panel) {
         // The point is relative to the panel, so 40 past its width and height lies beyond the
         // bottom right corner.
         QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(panel->width() + 40, panel->height() + 40));
       }},
      {"leaving the program", [](MenuPanel*) { emit qApp->applicationStateChanged(Qt::ApplicationInactive); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PopupMenu menu;
    int runs = 0;
    menu.addItem(QStringLiteral("一"), [&] { ++runs; });
    // Without this flag a menu that never opened would pass, as runs would be 0 then too.
    bool opened = false;
    whenOpen([&](MenuPanel* panel) {
      opened = panel != nullptr;
      if (panel) c.close(panel);
    });
    menu.popup(QPoint(50, 50));
    EXPECT_TRUE(opened);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

TEST(PopupMenu, ALinkOpensItsSubMenuAndAChoiceThereClosesAll) {
  PopupMenu sub;
  int runs = 0;
  sub.addItem(QStringLiteral("甲"), [&] { ++runs; });
  sub.addItem(QStringLiteral("乙"));
  PopupMenu top;
  top.addSubMenu(QStringLiteral("链接"), &sub);
  QStringList subTexts;
  whenOpen([&](MenuPanel* panel) {
    ASSERT_NE(panel, nullptr);
    // Choosing a link opens the child panel and leaves the parent open, so the child can be
    // fetched at once.
    panel->activate(0);
    MenuPanel* child = panel->openChild();
    ASSERT_NE(child, nullptr);
    subTexts = child->itemTexts();
    // The sub-menu sits to the right of its parent.
    EXPECT_GT(child->geometry().left(), panel->geometry().left());
    // One choice in the child has to close both panels; popup could not return with the parent
    // still open.
    child->activate(0);
  });
  top.popup(QPoint(60, 60));
  EXPECT_EQ(subTexts, (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(PopupMenu, AnEmptyMenuShowsNothing) {
  PopupMenu menu;
  bool sawPopup = false;
  whenOpen([&](MenuPanel* panel) { sawPopup = panel != nullptr; });
  menu.popup(QPoint(10, 10));
  // The timer may still be waiting when popup returns without showing anything. Handling it here
  // lets it write to sawPopup while that variable still exists.
  QApplication::processEvents();
  EXPECT_FALSE(sawPopup);
}

TEST(PopupMenu, KeyboardMovesOverItemsAndEnterChooses) {
  PopupMenu menu;
  // The values match item positions with the separator counted as position 1; -1 means nothing was
  // chosen.
  int chosen = -1;
  menu.addItem(QStringLiteral("一"), [&] { chosen = 0; });
  menu.addSeparator();
  menu.addItem(QStringLiteral("二"), [&] { chosen = 2; });
  whenOpen([&](MenuPanel* panel) {
    ASSERT_NE(panel, nullptr);
    // The first press lands on the first item and the second on the item after the separator, so
    // Return must run the routine that sets 2.
    QTest::keyClick(panel, Qt::Key_Down);
    QTest::keyClick(panel, Qt::Key_Down);  // skips the separator
    QTest::keyClick(panel, Qt::Key_Return);
  });
  menu.popup(QPoint(10, 10));
  EXPECT_EQ(chosen, 2);
}

}  // namespace
}  // namespace tivora::kit
