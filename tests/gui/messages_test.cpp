// What the program tells the user when work ends, through the real window:
// exports chosen from the menu in Qt's own file dialog say how many sources
// went to which file (and that none did); deletes ask with their count, in
// a real message box; checking ticked rows with none ticked says so.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include "app/command_menus.h"
#include "app_fixture.h"
#include "tests/import/exchange_file.h"
#include "checker/check_state.h"
#include "common/job_runner.h"
#include "uikit/popup_menu.h"
#include "uikit/qt_prompts.h"
#include "uikit/skin_button.h"

namespace tivora::testing {
namespace {

class Messages : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
    // Real message boxes from here on.
    kit::installWidgetPrompts();
    appendRows({{0, g("频道1"), "rtmp://x/y", "t1", g("有效")},
                {0, g("新闻"), "http://a/b", "t2", g("失效")},
                {0, g("体育"), "http://c/d", "t3", g("有效 20MS")}});
    reloadList();
    settle();
    takeStatusTexts();
  }
  void TearDown() override {
    jobRunner().waitIdle(std::chrono::seconds(20));
    AppFixture::TearDown();
  }

  // Clicks item `index` of an open menu panel where it is drawn.
  static void clickItem(kit::MenuPanel* panel, int index) {
    const kit::ItemBand band = kit::itemBand(panel->menu().items(), static_cast<std::size_t>(index));
    QTest::mouseClick(panel, Qt::LeftButton, {},
                      QPoint(panel->margin() + 30, panel->margin() + band.top + band.height / 2));
  }

  // Presses command button `button` and clicks through `path` (a sub-menu
  // link, then its item, or one item).
  void choose(int button, std::vector<int> path) {
    QTimer::singleShot(0, [path] {
      auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
      ASSERT_NE(panel, nullptr);
      for (std::size_t k = 0; k + 1 < path.size(); ++k) {
        clickItem(panel, path[k]);
        panel = panel->openChild();
        ASSERT_NE(panel, nullptr);
      }
      clickItem(panel, path.back());
    });
    QTest::mousePress(window_->commandButtons()[static_cast<std::size_t>(button)], Qt::LeftButton);
    QApplication::processEvents();
  }

  // Answers the next file dialog: the name `name` typed in the folder it
  // opened in (or `folder` when given), then accepted; `filters` and
  // `openedIn` get its name filters and the folder it opened in.
  void answerFileDialog(const std::string& folder, const std::string& name, QStringList* filters, QString* openedIn) {
    whenModalOpens<QFileDialog>([folder, name, filters, openedIn](QFileDialog* dialog) {
      *filters = dialog->nameFilters();
      *openedIn = dialog->directory().absolutePath();
      if (!folder.empty()) dialog->setDirectory(QString::fromStdString(folder));
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      edit->setFocus();
      QTest::keyClicks(edit, QString::fromStdString(name));
      // The completer's list, open over the dialog, would take the key.
      if (QCompleter* completer = edit->completer(); completer != nullptr && completer->popup() != nullptr) {
        completer->popup()->hide();
      }
      QMetaObject::invokeMethod(dialog, "accept");
    });
  }

  // Answers the next message box with `button`; returns its text.
  std::shared_ptr<QString> answerBox(QMessageBox::StandardButton button) {
    auto text = std::make_shared<QString>();
    whenModalOpens<QMessageBox>([text, button](QMessageBox* box) {
      *text = box->text();
      QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
    return text;
  }

  std::string lastStatus() {
    const std::vector<std::string> texts = takeStatusTexts();
    return texts.empty() ? std::string() : texts.back();
  }
};

// 导入/导出 → 导出节目源 (item 2) → the seven exports (items 0..6).
TEST_F(Messages, ExportsSayHowManySourcesWentToWhichFileAndWhenNoneDid) {
  struct Case {
    int item;
    const char* file;     // typed in the dialog
    const char* written;  // the file the export writes
    QStringList filters;
    std::string done;     // UTF-8
  };
  const std::string d = dir_.string() + "/";
  const Case cases[] = {
      {0, "valid", "valid.txt", {QStringLiteral("导出 (*.txt *.tv)")}, "已导出 2 条节目源到“" + d + "valid.txt”"},
      {1, "all.txt", "all.txt", {QStringLiteral("导出 (*.txt *.tv)")}, "已导出 3 条节目源到“" + d + "all.txt”"},
      // Nothing ticked: the file is written, and the text says it holds none.
      {2, "ticked", "ticked.txt", {QStringLiteral("导出 (*.txt *.tv)")},
       "没有符合条件的节目源，“" + d + "ticked.txt” 中没有导出任何节目源"},
      {5, "all", "all.KVB", {QStringLiteral("Kavo格式 (*.KVB)")}, "Kavo格式 已导出 3 条节目源到“" + d + "all.KVB”"},
      {6, "none", "none.KVB", {QStringLiteral("Kavo格式 (*.KVB)")},
       "Kavo格式 没有符合条件的节目源，“" + d + "none.KVB” 中没有导出任何节目源"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QStringList filters;
    QString openedIn;
    answerFileDialog(first || c.item == 5 ? dir_.string() : std::string(), c.file, &filters, &openedIn);
    choose(0, {2, c.item});
    ASSERT_TRUE(jobRunner().waitIdle(std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(filters, c.filters);
    // Each kind opens where its last dialog ended (text exports and .KVB
    // files are two kinds; the first .KVB export starts anywhere).
    if (!first && c.item != 5) {
      EXPECT_EQ(openedIn, QString::fromStdString(dir_.string()));
    }
    first = false;
    EXPECT_TRUE(std::filesystem::exists(dir_ / c.written));
    EXPECT_EQ(utf8FromGbk(lastStatus()), c.done);
  }
  // The playlist export offers playlists, in the folder the last export went to.
  Settings s = *currentSettings();
  s.exportSuffix = "m3u";
  settingsStore().publish(s);
  QString folder;
  QStringList filters;
  whenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    folder = dialog->directory().absolutePath();
    dialog->reject();
  });
  choose(0, {2, 1});
  EXPECT_EQ(filters, QStringList{QStringLiteral("播放列表 (*.m3u *.m3u8)")});
  EXPECT_EQ(folder, QString::fromStdString(dir_.string()));
}

TEST_F(Messages, ADeleteAsksWithItsCountInARealMessageBox) {
  sourceGrid().setChecked(1, true);
  sourceGrid().setChecked(3, true);
  window_->checkAllBox()->setChecked(true);
  // Cancel first: nothing goes.
  std::shared_ptr<QString> asked = answerBox(QMessageBox::Cancel);
  QTest::keyClick(window_->grid(), Qt::Key_Delete);
  EXPECT_EQ(*asked, QStringLiteral("将删除 2 条节目源，确定该操作吗？(不可恢复！)"));
  EXPECT_EQ(storedRows().size(), 3u);

  // 删除/过滤 → 删除选中节目源(Delete快捷键), OK.
  asked = answerBox(QMessageBox::Ok);
  choose(1, {0});
  waitForJobs();
  EXPECT_EQ(*asked, QStringLiteral("将删除 2 条节目源，确定该操作吗？(不可恢复！)"));
  ASSERT_EQ(storedRows().size(), 1u);
  EXPECT_EQ(storedRows()[0].name, g("新闻"));
  // No ticked row is left: the check-all box no longer claims any.
  settle();
  EXPECT_FALSE(window_->checkAllBox()->isChecked());

  // 删除/过滤 → 过滤删除 → 删除全部失效节目源: one source, said so.
  asked = answerBox(QMessageBox::Ok);
  choose(1, {3, 0});
  settle();
  EXPECT_EQ(*asked, QStringLiteral("将删除 1 条节目源，确定该操作吗？(不可恢复！)"));
  EXPECT_TRUE(storedRows().empty());
}

TEST_F(Messages, CheckingTickedSourcesWithNoneTickedSaysSo) {
  choose(2, {1});  // 检测节目源 → 检测勾选节目源
  EXPECT_EQ(lastStatus(), g("没有勾选的节目源，请先勾选要检测的节目源。"));
  EXPECT_TRUE(isCheckRunIdle());
}

// 导入/导出 → 导入节目源 → 选择文件导入节目源, a .KVB file: Qt's own dialog
// offers the list files by kind, and the closing count is the rows added.
TEST_F(Messages, AKvbImportChosenInTheDialogCountsTheRowsItAdded) {
  std::vector<NewSource> records;
  for (int i = 0; i < 5; ++i) records.push_back({"k" + std::to_string(i), "http://k/" + std::to_string(i), "t", ""});
  writeExchangeFile((dir_ / "five.KVB").string(), records);
  QStringList filters;
  QString openedIn;
  answerFileDialog(dir_.string(), "five.KVB", &filters, &openedIn);
  choose(0, {0, 0});
  waitForJobs();
  EXPECT_EQ(filters.front(), QStringLiteral("节目源文件 (*.txt *.tv *.m3u *.m3u8 *.KVB *.kvb)"));
  EXPECT_TRUE(filters.contains(QStringLiteral("Kavo格式 (*.KVB *.kvb)")));
  EXPECT_EQ(storedRows().size(), 8u);
  EXPECT_EQ(sourceGrid().rowCount() - 1, 8);
  const std::string done = lastStatus();
  EXPECT_EQ(done.rfind(g("数据载入完毕！ 共载入节目源:5条"), 0), 0u) << utf8FromGbk(done);
}

}  // namespace
}  // namespace tivora::testing
