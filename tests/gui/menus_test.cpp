/*
 * Opens the program's popup menus by category name, button press or right click, and compares the
 * item texts with fixed lists. Most tests go through showAndRecord, which queues a recorder,
 * triggers the menu and returns a SeenMenu. The last one drives the panel itself to activate an
 * entry. Since the menus are built from shared state, the tests also cover leftovers of an earlier
 * category and the checker flags that decide between the check commands and the stop command.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>

#include "app/command_menus.h"
#include "app_fixture.h"
#include "checker/probe_engine.h"
#include "uikit/popup_menu.h"
#include "uikit/skin_button.h"

namespace tivora::testing {
namespace {

// What one showing of a menu looked like: the top items and, for each link,
// the items of its sub-menu.
struct SeenMenu {
  // Stays false when no menu panel came up, which tells "nothing opened" from a menu without
  // items.
  bool shown = false;
  QStringList top;
  std::vector<QStringList> subMenus;
};

// Opens the menu through `open`, records it, and closes it with Escape.
SeenMenu showAndRecord(const std::function<void()>& open) {
  SeenMenu seen;
  // Queued before open() is called, because showing a menu can hold the call until the menu
  // closes; the timer then fires while the popup is up.
  QTimer::singleShot(0, [&seen] {
    auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
    if (panel == nullptr) return;
    seen.shown = true;
    seen.top = panel->itemTexts();
    const auto& items = panel->menu().items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Only links to sub-menus are activated; activating a plain item would run its command.
      if (items[i].kind != kit::MenuItem::Kind::SubMenu) continue;
      panel->activate(static_cast<int>(i));
      // A sub-menu that fails to open is recorded as an empty list, so the later ones keep their
      // positions.
      seen.subMenus.push_back(panel->openChild() ? panel->openChild()->itemTexts() : QStringList());
    }
    QTest::keyClick(panel, Qt::Key_Escape);
  });
  open();
  // If open() returned without showing a menu, the timer is still pending. It has to run here,
  // while the seen it refers to still exists.
  QApplication::processEvents();
  return seen;
}

QStringList texts(std::initializer_list<const char*> utf8) {
  QStringList list;
  for (const char* t : utf8) list << QString::fromUtf8(t);
  return list;
}

using Menus = AppFixture;

TEST_F(Menus, EachCategoryShowsExactlyItsItemsInOrder) {
  ASSERT_EQ(start(), StartupResult::Ready);
  struct Case {
    const char* category;
    QStringList top;
    // One list for each link in top, in the same order; empty where the category has only plain
    // items.
    std::vector<QStringList> subMenus;
  };
  const std::vector<Case> cases = {
      {"导入/导出",
       texts({"导入节目源", "", "导出节目源", "", "更新节目指南"}),
       {texts({"选择文件导入节目源", "手动添加节目源(支持批量)", "-----支持文件拖放导入------", "从网址导入节目源",
               "更新全部订阅", "管理订阅"}),
        texts({"导出全部有效节目源", "导出全部节目源", "导出勾选节目源", "导出失效节目源", "导出全部有效节目源(Kavo格式)",
               "导出全部节目源(Kavo格式)", "导出选中节目源(Kavo格式)"})}},
      {"删除/过滤",
       texts({"删除选中节目源(Delete快捷键)", "清空全部节目源数据", "", "过滤删除", "压缩数据库"}),
       {texts({"删除全部失效节目源", "删除全部超时节目源", "删除全部节目地址重复节目源", "删除全部节目名称重复节目源",
               "删除同频道重复地址", "删除连续多次失效节目源", "同名节目保留最好的几个"})}},
      {"检测节目源", texts({"检测全部节目源", "检测勾选节目源", "检测全部失效节目源", "检测全部有效节目源"}), {}},
      {"功能设置", texts({"导出格式设置", "检测信息设置", "播放设置", "定时维护设置"}), {}},
      {"右键菜单", texts({"播放当前节目源", "删除节目源(支持扩选)", "播放设置", "请求头(User-Agent/Referer)"}), {}},
  };
  for (const Case& c : cases) {
    const SeenMenu seen = showAndRecord([&] { ShowCommandMenu(QString::fromUtf8(c.category)); });
    EXPECT_TRUE(seen.shown) << c.category;
    EXPECT_EQ(seen.top, c.top) << c.category;
    EXPECT_EQ(seen.subMenus, c.subMenus) << c.category;
  }
}

TEST_F(Menus, TheCategoryButtonsOpenTheirMenusOnPress) {
  ASSERT_EQ(start(), StartupResult::Ready);
  kit::SkinButton* settingsButton = window_->commandButtons()[3];
  // Press without release: the menu must open on the press alone.
  const SeenMenu seen = showAndRecord([&] { QTest::mousePress(settingsButton, Qt::LeftButton); });
  EXPECT_EQ(seen.top, texts({"导出格式设置", "检测信息设置", "播放设置", "定时维护设置"}));
}

TEST_F(Menus, AnotherCategoryLeavesNoTraceOfTheLastOne) {
  ASSERT_EQ(start(), StartupResult::Ready);
  showAndRecord([] { ShowCommandMenu(QStringLiteral("删除/过滤")); });
  const SeenMenu seen = showAndRecord([] { ShowCommandMenu(QStringLiteral("导入/导出")); });
  // An assertion that stops the test, as the next line indexes into the list.
  ASSERT_EQ(seen.subMenus.size(), 2u);
  EXPECT_EQ(seen.subMenus[0].size(), 6);
  // The filter sub-menu shown first has 7 entries, the import one 6 and the export one 7, so
  // entries left behind would raise these counts.
  EXPECT_EQ(subMenu2().items().size(), 6u);
  EXPECT_EQ(subMenu3().items().size(), 7u);
}

TEST_F(Menus, UnknownCategoriesShowNothing) {
  ASSERT_EQ(start(), StartupResult::Ready);
  // Near misses, such as a shortened name or a trailing space, must not match: the category is
  // compared exactly.
  for (const char* category : {"", "导入", "导入/导出 ", "检测", "右键"}) {
    const SeenMenu seen = showAndRecord([&] { ShowCommandMenu(QString::fromUtf8(category)); });
    EXPECT_FALSE(seen.shown) << category;
    EXPECT_TRUE(topMenu().isEmpty());
  }
}

// The idle menu needs both a requested stop and no active probe. The flags are stepped through
// running, stopping with a probe left, and finished; only the last brings the four check commands
// back.
TEST_F(Menus, TheCheckMenuFollowsTheCheckerState) {
  ASSERT_EQ(start(), StartupResult::Ready);
  const QStringList idle = texts({"检测全部节目源", "检测勾选节目源", "检测全部失效节目源", "检测全部有效节目源"});
  const QStringList busy = texts({"停止检测节目源"});
  auto checkMenu = [] { return showAndRecord([] { ShowCommandMenu(QStringLiteral("检测节目源")); }).top; };

  EXPECT_EQ(checkMenu(), idle);
  checkState().stopRequested.store(0);  // a run started
  EXPECT_EQ(checkMenu(), busy);
  checkState().stopRequested.store(1);  // stop asked, last probe still there
  probePlayer().probeActive.store(true);
  EXPECT_EQ(checkMenu(), busy);
  probePlayer().probeActive.store(false);
  EXPECT_EQ(checkMenu(), idle);
}

TEST_F(Menus, AfterAFailedStartTheCheckMenuOffersOnlyStop) {
  // A directory under the store's name cannot be opened as a database file, which forces the
  // failed start.
  std::filesystem::create_directory(dir_ / "节目源.mdb");
  ASSERT_EQ(start(), StartupResult::StoreFailed);
  const SeenMenu seen = showAndRecord([] { ShowCommandMenu(QStringLiteral("检测节目源")); });
  EXPECT_EQ(seen.top, texts({"停止检测节目源"}));
}

TEST_F(Menus, TheRightButtonOpensTheRowMenuOnlyOverADataRow) {
  ASSERT_EQ(start(), StartupResult::Ready);
  // A scroll area receives mouse events through its viewport, so the click points are relative to
  // that.
  QWidget* viewport = window_->grid()->viewport();
  auto rightClick = [&](QPoint at) {
    return showAndRecord([&] {
      QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
      QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
    });
  };
  EXPECT_FALSE(rightClick(QPoint(100, 10)).shown) << "empty grid";

  appendRows({{0, g("甲"), "http://a", "t", ""}, {0, g("乙"), "http://b", "t", ""}});
  reloadList();
  settle();
  // The same point that gave no menu on the empty grid now lies over a row.
  EXPECT_EQ(rightClick(QPoint(100, 10)).top, texts({"播放当前节目源", "删除节目源(支持扩选)", "播放设置", "请求头(User-Agent/Referer)"}));
  // Drops any selection, so the result depends on the point clicked alone.
  window_->grid()->clearSelection();
  EXPECT_FALSE(rightClick(QPoint(100, 400)).shown) << "below the last row";
}

TEST_F(Menus, TheDropHintDoesNothing) {
  ASSERT_EQ(start(), StartupResult::Ready);
  appendRows({{0, g("甲"), "http://a", "t", ""}});
  reloadList();
  settle();
  // Takes out what start and loading reported, so that the check below sees only texts caused by
  // the hint.
  takeStatusTexts();
  QTimer::singleShot(0, [] {
    auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
    ASSERT_NE(panel, nullptr);
    panel->activate(0);
    // Entry 0 is the import link, and entry 2 of its sub-menu is the dashed line about dropping
    // files.
    panel->openChild()->activate(2);
  });
  ShowCommandMenu(QStringLiteral("导入/导出"));
  settle();
  EXPECT_TRUE(takeStatusTexts().empty());
  EXPECT_TRUE(takeMessages().empty());
  EXPECT_EQ(gridIds().size(), 1u);
  // Activating the hint still closes the menu, although it does nothing else.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
}  // namespace tivora::testing
