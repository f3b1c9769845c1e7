/*
 * Drives reloading, editing, deleting, filtering, clearing and compacting of the source list
 * through a real window, and compares the grid, the stored rows and the texts shown to the user.
 * Rows go straight into the store, a reload brings them into the grid, a command runs, and settle
 * or waitForJobs lets its work land before a result is read. The reply to a question has to be set
 * before the command that asks it. Status texts and messages pile up until they are taken, so
 * tests empty them first and then see only those of the command at hand.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>

#include "app/command_menus.h"
#include "app/commands.h"
#include "common/job_runner.h"
#include "app_fixture.h"
#include "checker/grid_check_rows.h"
#include "checker/probe_engine.h"
#include "common/ui_dispatch.h"
#include "store/source_repository.h"
#include "listview/bulk_filters.h"
#include "listview/row_find.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include <future>
#include "settings/settings.h"
#include "tests/support/past_checks.h"
#include "uikit/popup_menu.h"
#include "uikit/skin_button.h"

namespace tivora::testing {
namespace {

// A text shorter than the prefix simply compares unequal, because compare cuts the length to what
// is there instead of throwing.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "<prefix><seconds>秒" with seconds written as %.13g.
void expectTimedText(const std::string& text, const std::string& prefix) {
  // A failed ASSERT leaves only this helper, not the calling test. It has to come before the
  // substr, which throws when the prefix is longer than the text.
  ASSERT_TRUE(startsWith(text, prefix)) << utf8FromGbk(text);
  const std::string tail = text.substr(prefix.size());
  const std::string unit = g("秒");
  // Asks for at least one character before the unit. Without it the size subtraction below could
  // wrap round, or seconds could be empty when back() is called. A tail of "0.5秒" leaves "0.5".
  ASSERT_GE(tail.size(), unit.size() + 1) << utf8FromGbk(text);
  ASSERT_EQ(tail.substr(tail.size() - unit.size()), unit);
  const std::string seconds = tail.substr(0, tail.size() - unit.size());
  // Digits and points only, so a sign or an exponent fails here.
  EXPECT_EQ(seconds.find_first_not_of("0123456789."), std::string::npos) << seconds;
  // %g drops trailing zeros and the point with them: two whole seconds read "2", not "2.".
  EXPECT_NE(seconds.back(), '.');
}

// Starts each test with the program ready and offers the steps the tests share. fill writes to the
// store alone and leaves the grid as it was, so a test that looks at grid rows has to reload after
// it; some tests use that gap on purpose.
class ListCommands : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a window that
    // did not start.
    ASSERT_EQ(start(), StartupResult::Ready);
  }

  // Rows 1..n with names n1.., addresses a1.., and the given verdicts.
  std::vector<long long> fill(const std::vector<std::string>& verdicts) {
    std::vector<StoredRow> rows;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      // The 0 is no real ID: the store numbers the rows, and the IDs come back in the order of the
      // verdicts. The time gets one digit appended, so it reads as a time for up to nine rows; row
      // 9 gives 10:00:09.
      rows.push_back({0, g("节目") + n, "http://a/" + n, "2026-12-15 10:00:0" + n, verdicts[i]});
    }
    return appendRows(rows);
  }

  // The reload reads the store on a thread of its own, so the grid may be looked at only after
  // settle.
  void reload() {
    reloadList();
    settle();
  }

  // Edits one cell through the view as a user does: the editor opens,
  // takes the text and is committed with Return.
  void editCell(int gridRow, int column, const QString& text) {
    SourceGridView* view = window_->grid();
    // Grid rows count from 1 because row 0 is the header, while the model has no header row: grid
    // row 2 is model row 1. Columns have the same number in both.
    const QModelIndex index = view->model()->index(gridRow - 1, column);
    view->setCurrentIndex(index);
    view->edit(index);
    // Editors of earlier edits may still await deletion; the open one shows.
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : view->findChildren<QLineEdit*>()) {  // the kept columns edit on their own table
      if (e->isVisible()) editor = e;
    }
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
  }
};

TEST_F(ListCommands, AReloadShowsRecordsInAscendingIdOrderColouredByVerdict) {
  // IDs 1..9, of which 2, 5 and 9 stay.
  fill({"", g("有效 2MS 宽:1920 高:1080"), "", "", g("失效"), "", "", "", g("超时")});
  // The gaps make IDs differ from row numbers, so a mix-up of the two would show: ID 5 must come
  // out as row 2.
  for (long long id : {1, 3, 4, 6, 7, 8}) {
    ASSERT_TRUE(SourceStore().Execute(g("DELETE FROM 电视直播源 WHERE ID = ") + std::to_string(id)));
  }
  Settings s = *currentSettings();
  s.defaultColor = 0x000011;
  s.validColor = 0x002200;
  s.timeoutColor = 13643728;
  s.invalidColor = 3672567;
  // Published before the reload, which paints the rows with the colours then in force.
  settingsStore().publish(s);
  takeStatusTexts();
  reload();

  EXPECT_EQ(gridIds(), (std::vector<std::string>{"2", "5", "9"}));
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(sourceGrid().cellText(r, 1), std::to_string(r));
  EXPECT_EQ(sourceGrid().cellText(1, 2), g("节目2"));
  EXPECT_EQ(sourceGrid().cellText(2, 3), "http://a/5");
  EXPECT_EQ(sourceGrid().cellText(3, 4), "2026-12-15 10:00:09");
  // Row 1 is ID 2, whose verdict starts with 有效; row 2 is ID 5 with 失效; row 3 is ID 9 with 超时.
  // Each takes its own colour from the settings.
  EXPECT_EQ(sourceGrid().rowColour(1), 0x002200u);
  EXPECT_EQ(sourceGrid().rowColour(2), 3672567u);
  EXPECT_EQ(sourceGrid().rowColour(3), 13643728u);
  EXPECT_EQ(window_->grid()->model()->rowCount(), 3);

  const std::vector<std::string> texts = takeStatusTexts();
  // The number and order of the texts are part of the check: two for emptying the list, one with
  // the count before loading, one at the end. The time taken varies, so only the form of the last
  // is checked.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], g("清理列表中..."));
  EXPECT_EQ(texts[1], g("列表清理完成"));
  EXPECT_EQ(texts[2], g("检测到 3 条数据正在载入中请耐心等待...."));
  expectTimedText(texts[3], g("数据载入完毕！ 共载入节目源:3条  耗时:"));
}

TEST_F(ListCommands, VerdictColoursFollowTheRule) {
  Settings s = *currentSettings();
  s.defaultColor = 1;
  s.validColor = 2;
  s.timeoutColor = 3;
  s.invalidColor = 4;
  settingsStore().publish(s);
  // 有效 counts as the start of a verdict, so "有效 15MS" gets the valid colour. 失效 and 超时 must be the
  // whole text: one space before or after gives the default colour, as does any other wording in
  // the table.
  const std::pair<const char*, unsigned> cases[] = {
      {"", 1},        {"检测中...", 1}, {"失效", 4},          {"超时", 3},        {"有效", 2},
      {"有效 15MS", 2}, {"有效 宽:720 高:576", 2}, {"失效 ", 1}, {" 超时", 1}, {"P2P协议不支持", 1},
  };
  for (const auto& [verdict, colour] : cases) EXPECT_EQ(verdictColour(g(verdict)), colour) << verdict;
}

TEST_F(ListCommands, AnEmptyTableReloadsToAnEmptyGridWithCountZero) {
  takeStatusTexts();
  reload();
  // The one row left is the header.
  EXPECT_EQ(sourceGrid().rowCount(), 1);
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], g("检测到 0 条数据正在载入中请耐心等待...."));
  expectTimedText(texts[3], g("数据载入完毕！ 共载入节目源:0条  耗时:"));
}

TEST_F(ListCommands, F5AndTheRefreshButtonReloadButNotWhileAProbeExists) {
  fill({"", ""});
  QTest::keyClick(window_->grid(), Qt::Key_F5);
  settle();
  EXPECT_EQ(gridIds().size(), 2u);

  // The store now holds three rows and the grid two, so a reload that got through would show at
  // once as a third row.
  fill({""});
  // Only the flag is set; no probe runs. It is taken back before the checks so that the last press
  // of the button can reload.
  probePlayer().probeActive.store(true);
  takeStatusTexts();
  // This time the key goes to the window instead of the grid, and with Shift held. The refusal
  // text expected for it shows that the shortcut is taken there too.
  QTest::keyClick(window_.get(), Qt::Key_F5, Qt::ShiftModifier);
  QTest::mousePress(window_->commandButtons()[4], Qt::LeftButton);
  settle();
  probePlayer().probeActive.store(false);
  EXPECT_EQ(gridIds().size(), 2u);
  // Each refused reload says why, instead of nothing.
  const std::string refused = g("检测正在进行，列表暂不刷新；检测结束后再刷新列表。");
  EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{refused, refused}));

  QTest::mousePress(window_->commandButtons()[4], Qt::LeftButton);
  settle();
  EXPECT_EQ(gridIds().size(), 3u);
}

TEST_F(ListCommands, AReloadUnticksEveryRowAndTheCheckAllBox) {
  fill({"", ""});
  reload();
  sourceGrid().setChecked(1, true);
  window_->checkAllBox()->setChecked(true);
  reload();
  EXPECT_FALSE(sourceGrid().isChecked(1));
  EXPECT_FALSE(window_->checkAllBox()->isChecked());
}

TEST_F(ListCommands, EditsOfNameAddressAndTimeAreStoredAsTyped) {
  fill({"", g("有效")});
  reload();
  struct Case {
    int column;
    QString text;
  };
  // Both kinds of quote are in the texts because they would end a string early in an SQL statement
  // put together without escaping.
  const Case cases[] = {
      {2, QStringLiteral("It's 中央'一'台")},
      {3, QStringLiteral("http://x/?a='b'&c=\"d\"")},
      {4, QStringLiteral("2027-01-01")},
  };
  for (const Case& c : cases) {
    editCell(2, c.column, c.text);
    EXPECT_EQ(sourceGrid().cellText(2, c.column), gbkFromUtf8(c.text.toStdString()));
  }
  const std::vector<StoredRow> rows = storedRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(utf8FromGbk(rows[1].name), "It's 中央'一'台");
  EXPECT_EQ(rows[1].address, "http://x/?a='b'&c=\"d\"");
  EXPECT_EQ(rows[1].time, "2027-01-01");
  // The other row must be untouched, which shows that the update is tied to one record.
  EXPECT_EQ(rows[0].name, g("节目1"));
}

TEST_F(ListCommands, AnEditOfTheCheckInformationStaysInTheGridOnly) {
  fill({g("失效")});
  reload();
  // Column 5 holds the verdict. The edit changes the cell but not the record, so the next reload
  // brings 失效 back.
  editCell(1, 5, QStringLiteral("有效"));
  EXPECT_EQ(sourceGrid().cellText(1, 5), g("有效"));
  EXPECT_EQ(storedRows()[0].verdict, g("失效"));
  reload();
  EXPECT_EQ(sourceGrid().cellText(1, 5), g("失效"));
}

TEST_F(ListCommands, AFailedUpdatePutsTheCellsBack) {
  fill({""});
  reload();
  // With the store closed the update cannot succeed, and the cell has to return to the name it had
  // before the edit.
  SourceStore().Close();
  editCell(1, 2, QStringLiteral("新名字"));
  EXPECT_EQ(sourceGrid().cellText(1, 2), g("节目1"));
  EXPECT_EQ(sourceGrid().cellText(1, 3), "http://a/1");
}

TEST_F(ListCommands, AnEditOfARecordDeletedMeanwhileShowsAFailureAndChangesNothing) {
  const std::vector<long long> ids = fill({"", ""});
  reload();
  // Another job took the record out of the store; the grid still shows it.
  ASSERT_TRUE(SourceRepository(SourceStore()).deleteIds({ids[1]}, nullptr));
  takeStatusTexts();
  editCell(2, 2, QStringLiteral("新名字"));
  EXPECT_EQ(sourceGrid().cellText(2, 2), g("节目2"));
  const auto texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  // An update that finds no record counts as a failure even though the store itself works. The
  // text joins the general wording to the reason, and the cell goes back to 节目2.
  EXPECT_EQ(texts.back(), g("修改未能保存，已恢复原值。错误信息:") + SourceRepository::recordGoneText());
  const std::vector<StoredRow> rows = storedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, g("节目1"));
}

TEST_F(ListCommands, AReloadPausedAfterItsReadKeepsADeleteAndAVerdictMadeMeanwhile) {
  const std::vector<long long> ids = fill({"", "", ""});
  reload();
  setReloadSnapshotHook([&] {
    // On the reload's own thread, the store read; the UI thread keeps turning.
    std::promise<void> done;
    // The delete and the verdict are posted to the UI thread, where the grid belongs, and so fall
    // between the reload's read of the store and the landing of what it read.
    postToUi([&] {
      deleteRecords({ids[0]});
      GridCheckRows(sourceGrid(), SourceStore()).writeVerdict(ids[1], g("有效"), verdictColour(g("有效")));
      done.set_value();
    });
    // Holds the reload until both changes are made. This can end only because settle keeps the UI
    // thread turning meanwhile; a UI thread that stood waiting for the reload would never run the
    // posted call.
    done.get_future().wait();
  });
  reload();
  // The hook refers to local variables of this test, so it must be gone before they are.
  setReloadSnapshotHook({});
  // What the reload read still had three rows without a verdict. The deleted row must not come
  // back, and the new verdict must not be overwritten by the old empty one.
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[1]), std::to_string(ids[2])}));
  EXPECT_EQ(sourceGrid().cellText(1, 5), g("有效"));
  EXPECT_EQ(sourceGrid().cellText(2, 1), "2");
  EXPECT_EQ(storedRows()[0].verdict, g("有效"));
}

TEST_F(ListCommands, DeleteRemovesTheTickedRowsAndRenumbers) {
  const std::vector<long long> ids = fill({"", "", "", "", "", ""});
  reload();
  // Ticks on rows 2, 4 and 5 leave rows 1, 3 and 6, which are ids[0], ids[2] and ids[5]; they are
  // then numbered 1 to 3.
  for (int r : {2, 4, 5}) sourceGrid().setChecked(r, true);
  takeStatusTexts();
  answerConfirm(true);
  QTest::keyClick(window_->grid(), Qt::Key_Delete);
  waitForJobs();

  // The question names how many go.
  EXPECT_EQ(takeMessages(), std::vector<std::string>{g("将删除 3 条节目源，确定该操作吗？(不可恢复！)")});
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[0]), std::to_string(ids[2]),
                                                 std::to_string(ids[5])}));
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(sourceGrid().cellText(r, 1), std::to_string(r));
  EXPECT_EQ(window_->grid()->model()->rowCount(), 3);
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], g("删除节目源中 请勿操作其他功能！"));
  expectTimedText(texts[1], g("选中节目源删除完成！ 当前剩余节目源数量:3  耗时:"));
  const std::vector<StoredRow> rows = storedRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].id, ids[2]);
}

TEST_F(ListCommands, FiftyThousandTickedRowsGoByTheMenuWhileTheWindowAnswersAndReloads) {
  std::vector<NewSource> batch;
  for (int i = 0; i < 50100; ++i) batch.push_back({"n" + std::to_string(i), "http://s/" + std::to_string(i), "t", ""});
  ASSERT_TRUE(SourceRepository(SourceStore()).appendBatch(batch));
  reload();
  // Every row ticked by the check-all box, then the last hundred unticked.
  QTest::mouseClick(window_->checkAllBox(), Qt::LeftButton);
  // The box turns the ticks on a thread of its own. Waiting for the last row keeps the unticking
  // below from meeting rows that thread has yet to turn, which it would tick again.
  waitUntil([] { return sourceGrid().isChecked(50100); }, 20000);
  for (int r = 50001; r <= 50100; ++r) sourceGrid().setChecked(r, false);
  answerConfirm(true);
  takeStatusTexts();
  // "删除选中节目源(Delete快捷键)", clicked where the menu shows it.
  QTimer::singleShot(0, [] {
    // Runs while the press further down holds the menu open, which is why it has to be queued
    // before that press.
    auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
    ASSERT_NE(panel, nullptr);
    // The band is measured from the top of the items, so the panel's margin is added to reach the
    // item, and half its height to hit the middle.
    const kit::ItemBand band = kit::itemBand(panel->menu().items(), 0);
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->margin() + 30, panel->margin() + band.top + band.height / 2));
  });
  QTest::mousePress(window_->commandButtons()[1], Qt::LeftButton);
  // The command came back while the records are still going: the window
  // answers, and a reload asked for now lands in turn.
  EXPECT_GT(context_->jobs.running(), 0);
  // Down can move the current row only if the UI thread handles keys while the delete is still
  // running.
  const int before = window_->grid()->currentIndex().row();
  QTest::keyClick(window_->grid(), Qt::Key_Down);
  EXPECT_NE(window_->grid()->currentIndex().row(), before);
  QTest::keyClick(window_->grid(), Qt::Key_F5);
  waitForJobs(60000);

  // The header and the 100 unticked rows: 50100 less 50000, plus 1.
  ASSERT_EQ(sourceGrid().rowCount(), 101);
  expectGridIsStore();
  EXPECT_EQ(sourceGrid().cellText(100, 1), "100");
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(std::find(texts.begin(), texts.end(), g("删除节目源中 已删除:10000/50000条 请勿操作其他功能！")), texts.end());
}

TEST_F(ListCommands, CancelDeletesNothingAndNoTickDeletesNothingButReports) {
  fill({"", ""});
  reload();
  takeStatusTexts();
  sourceGrid().setChecked(1, true);
  answerConfirm(false);
  deleteCheckedRows();
  EXPECT_EQ(gridIds().size(), 2u);
  EXPECT_TRUE(takeStatusTexts().empty());
  EXPECT_EQ(takeMessages(), std::vector<std::string>{g("将删除 1 条节目源，确定该操作吗？(不可恢复！)")});

  // Nothing ticked: no question about deleting nothing, but a word why.
  sourceGrid().setChecked(1, false);
  // The answer would be yes, so nothing but the missing tick can hold the delete back.
  answerConfirm(true);
  deleteCheckedRows();
  waitForJobs();
  EXPECT_EQ(gridIds().size(), 2u);
  EXPECT_EQ(storedRows().size(), 2u);
  EXPECT_TRUE(takeMessages().empty());
  EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{g("没有勾选的节目源，未删除任何节目源。请先勾选要删除的节目源。")});
}

TEST_F(ListCommands, TheRowMenuDeletesTheSelectedRangeWithoutAStatusText) {
  const std::vector<long long> ids = fill({"", "", "", "", "", ""});
  reload();
  sourceGrid().setChecked(1, true);  // ticks do not matter here
  QAbstractItemModel* model = window_->grid()->model();
  // Model rows 2 to 4 are grid rows 3 to 5, that is ids[2] to ids[4]. Two columns are selected, so
  // each row is met twice but must be deleted and counted once.
  window_->grid()->selectionModel()->select(QItemSelection(model->index(2, 2), model->index(4, 3)),
                                            QItemSelectionModel::ClearAndSelect);
  takeStatusTexts();
  answerConfirm(true);
  QTimer::singleShot(0, [] {
    auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
    ASSERT_NE(panel, nullptr);
    panel->activate(1);  // 删除节目源(支持扩选)
  });
  onGridRightButtonUp(*window_);
  settle();

  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[0]), std::to_string(ids[1]),
                                                 std::to_string(ids[5])}));
  EXPECT_EQ(sourceGrid().cellText(3, 1), "3");
  // The tick on row 1 outlives the delete, which a full reload would have cleared.
  EXPECT_TRUE(sourceGrid().isChecked(1));
  EXPECT_TRUE(window_->grid()->selectionModel()->selectedIndexes().isEmpty());
  EXPECT_TRUE(takeStatusTexts().empty());
  EXPECT_EQ(storedRows().size(), 3u);
}

TEST_F(ListCommands, TheCheckAllBoxInvertsEveryTickOnItsOwnThread) {
  fill({"", "", ""});
  reload();
  sourceGrid().setChecked(2, true);
  takeStatusTexts();
  QTest::mouseClick(window_->checkAllBox(), Qt::LeftButton);
  // Both texts must be there before the ticks are read, since they change on another thread.
  // Taking the texts empties the list, so the second wait counts from zero again.
  waitUntil([&] { return statusTexts_.size() == 2; });
  EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{g("更改选择项中.."), g("选择项更改完成！")}));
  EXPECT_TRUE(window_->checkAllBox()->isChecked());
  EXPECT_TRUE(sourceGrid().isChecked(1));
  EXPECT_FALSE(sourceGrid().isChecked(2));
  EXPECT_TRUE(sourceGrid().isChecked(3));
  QTest::mouseClick(window_->checkAllBox(), Qt::LeftButton);
  waitUntil([&] { return statusTexts_.size() == 2; });
  EXPECT_FALSE(sourceGrid().isChecked(1));
  EXPECT_TRUE(sourceGrid().isChecked(2));
}

TEST_F(ListCommands, TheVerdictAndDuplicateFiltersRemoveWhatTheyNameAndReload) {
  struct Case {
    void (*filter)();
    std::vector<StoredRow> rows;
    std::vector<std::size_t> kept;  // indexes into rows
  };
  // The verdict filters take only the exact verdict they name and leave rows without one. The
  // duplicate filters keep the last row of each group: of two rows at address "A", index 1 stays.
  const std::vector<Case> cases = {
      {deleteInvalidSources,
       {{0, "a", "u1", "", g("失效")}, {0, "b", "u2", "", ""}, {0, "c", "u3", "", g("有效")}, {0, "d", "u4", "", g("超时")}},
       {1, 2, 3}},
      {deleteTimedOutSources,
       {{0, "a", "u1", "", g("超时")}, {0, "b", "u2", "", g("有效 5MS")}, {0, "c", "u3", "", ""}},
       {1, 2}},
      {deleteDuplicateAddresses, {{0, "a", "A", "", ""}, {0, "b", "A", "", ""}, {0, "c", "B", "", ""}}, {1, 2}},
      {deleteDuplicateNames, {{0, "x", "u1", "", ""}, {0, "y", "u2", "", ""}, {0, "x", "u3", "", ""}}, {1, 2}},
  };
  for (const Case& c : cases) {
    SourceStore().Execute(g("delete * from 电视直播源"));
    // No reload is needed here: the filter works on the store and reloads the grid itself, which
    // is why gridIds is right afterwards.
    const std::vector<long long> ids = appendRows(c.rows);
    answerConfirm(true);
    takeMessages();
    c.filter();
    settle();
    // The question names how many the filter removes.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{g("将删除 ") + std::to_string(c.rows.size() - c.kept.size()) +
                                                       g(" 条节目源，确定该操作吗？(不可恢复！)")});
    std::vector<std::string> expected;
    for (std::size_t k : c.kept) expected.push_back(std::to_string(ids[k]));
    EXPECT_EQ(gridIds(), expected);
    std::vector<std::string> stored;
    for (const StoredRow& r : storedRows()) stored.push_back(std::to_string(r.id));
    EXPECT_EQ(stored, expected);
  }
  // A filter with nothing to remove asks nothing and says so.
  takeStatusTexts();
  // This runs on what the last case left, the rows y and x without a verdict, so there is no 失效 to
  // find and both stay.
  answerConfirm(true);
  deleteInvalidSources();
  settle();
  EXPECT_TRUE(takeMessages().empty());
  EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{g("没有符合条件的节目源，未删除任何节目源。")});
  EXPECT_EQ(storedRows().size(), 2u);
}

// The two filters by the check history, from their menu items: confirmed,
// they remove what their counts say with the history, reload, and say how
// many went; cancelled, nothing changes.
TEST_F(ListCommands, TheHistoryFiltersRemoveWhatTheHistorySaysAndSayHowMany) {
  const std::vector<long long> ids = appendRows({{0, "a", "u1", "", ""}, {0, "a", "u2", "", ""},
                                                {0, "a", "u3", "", ""}, {0, "b", "u4", "", ""}});
  CheckHistoryLog log(SourceStore());
  // u1: dead three times; u2: two valid; u3: one valid, one dead; u4 dead twice only.
  const std::vector<std::vector<CheckOutcome>> checks = {
      {CheckOutcome::Invalid, CheckOutcome::TimedOut, CheckOutcome::Invalid},
      {CheckOutcome::Valid, CheckOutcome::Valid},
      {CheckOutcome::Valid, CheckOutcome::Invalid},
      {CheckOutcome::Invalid, CheckOutcome::Invalid}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(testsupport::appendCheckRun(log, ids[i], "u" + std::to_string(i + 1), checks[i]));
  }
  reloadList();
  settle();
  takeStatusTexts();
  answerConfirm(false);
  deleteRepeatedlyDeadSources();
  EXPECT_EQ(storedRows().size(), 4u);

  EXPECT_EQ(takeMessages(), std::vector<std::string>{g("将删除 1 条节目源，确定该操作吗？(不可恢复！)")});

  answerConfirm(true);
  deleteRepeatedlyDeadSources();  // three in a row, by default
  settle();
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[1]), std::to_string(ids[2]), std::to_string(ids[3])}));
  EXPECT_EQ(takeStatusTexts().back(), g("已删除 1 个最近 3 次检测全部失效或超时的节目源"));

  Settings s = *currentSettings();
  // One source per name. Of the name a, u2 with two valid checks beats u3 with one valid and one
  // dead. u4 stays although it was dead twice, because it is the only b.
  s.bestPerName = 1;
  settingsStore().publish(s);
  answerConfirm(true);
  keepBestSourcesPerName();
  settle();
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[1]), std::to_string(ids[3])}));
  EXPECT_EQ(takeStatusTexts().back(), g("已删除 1 个节目源，每个节目名称保留最好的 1 个"));
  std::vector<CheckRecord> left;
  ASSERT_TRUE(sidecarLoadHistory(SourceStore(), 0, 0, &left));
  // Nine checks were logged. The three of u1 and the two of u3 went with their sources, which
  // leaves two each for u2 and u4.
  EXPECT_EQ(left.size(), 4u);  // those of u2 and u4
}

// Keeping the best of each name never deletes a source nobody has checked
// while one of its name that only failed stays.
TEST_F(ListCommands, KeepingTheBestKeepsTheUncheckedBeforeTheDead) {
  // a: dead, then never checked; b: never checked, then played once of two.
  const std::vector<long long> ids = appendRows({{0, "a", "u1", "", ""}, {0, "a", "u2", "", ""},
                                                {0, "b", "u3", "", ""}, {0, "b", "u4", "", ""}});
  CheckHistoryLog log(SourceStore());
  const std::vector<std::vector<CheckOutcome>> checks = {
      {CheckOutcome::Invalid, CheckOutcome::TimedOut}, {}, {}, {CheckOutcome::Invalid, CheckOutcome::Valid}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(testsupport::appendCheckRun(log, ids[i], "u" + std::to_string(i + 1), checks[i]));
  }
  reloadList();
  settle();
  Settings s = *currentSettings();
  s.bestPerName = 1;
  settingsStore().publish(s);
  takeStatusTexts();
  answerConfirm(true);
  keepBestSourcesPerName();
  settle();
  // In a, the unchecked u2 stays before u1, which only failed. In b, u4 stays before the unchecked
  // u3, because it played once. The order is thus played, unchecked, only failed.
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[1]), std::to_string(ids[3])}));
  std::vector<std::string> stored;
  for (const StoredRow& r : storedRows()) stored.push_back(std::to_string(r.id));
  EXPECT_EQ(stored, gridIds());
  EXPECT_EQ(takeStatusTexts().back(), g("已删除 2 个节目源，每个节目名称保留最好的 1 个"));
}

TEST_F(ListCommands, AFilterCancelledChangesNothing) {
  fill({g("失效")});
  answerConfirm(false);
  takeStatusTexts();
  deleteInvalidSources();
  EXPECT_EQ(storedRows().size(), 1u);
  // No text either: cancelling ends the command before it reports anything.
  EXPECT_TRUE(takeStatusTexts().empty());
}

TEST_F(ListCommands, OnlyOkInAnyLetterCaseClearsTheTable) {
  // Letter case is ignored but spaces are not trimmed, so " OK" clears nothing. The nullopt stands
  // for a cancelled input, as distinct from an empty text that was confirmed.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"ok", true},   {"Ok", true},  {"OK", true},          {"oK", true},   {" OK", false},
      {"OK ", false}, {"O K", false}, {"", false},          {"OKK", false}, {std::nullopt, false},
  };
  for (const auto& [typed, clears] : cases) {
    SourceStore().Execute(g("delete * from 电视直播源"));
    fill({"", ""});
    reload();
    answerTextInput(typed);
    // Emptied in each round, so every case must ask exactly once, and the request looked at after
    // the loop is that of the last round.
    inputRequests_.clear();
    clearAllSources();
    settle();
    const std::size_t expected = clears ? 0u : 2u;
    EXPECT_EQ(storedRows().size(), expected) << typed.value_or("(cancelled)");
    EXPECT_EQ(gridIds().size(), expected) << typed.value_or("(cancelled)");
    ASSERT_EQ(inputRequests_.size(), 1u);
  }
  const TextInputRequest& request = inputRequests_[0];
  EXPECT_EQ(request.title, g("高级操作"));
  EXPECT_EQ(request.prompt, g("本操作会清空所有记录的节目源 如需清空请在输入框中 输入 OK"));
  EXPECT_EQ(request.okText, g("确认输入(&O)"));
  EXPECT_EQ(request.cancelText, g("取消(&C)"));
}

TEST_F(ListCommands, ClearingKeepsCountingIds) {
  const std::vector<long long> before = fill({"", ""});
  answerTextInput("ok");
  clearAllSources();
  const std::vector<long long> after = fill({""});
  // Numbering goes on after the table is emptied, so an ID from before the clearing never comes to
  // mean another source.
  EXPECT_GT(after[0], before[1]);
}

TEST_F(ListCommands, CompactingShrinksTheFileKeepsRowsAndIdsAndIsRefusedWhileAJobRuns) {
  // Six thousand long rows written and deleted leave the file far larger than its three remaining
  // rows need, which gives the compaction something to take away.
  for (int round = 0; round < 2; ++round) {
    appendRows(std::vector<StoredRow>(3000, StoredRow{0, g("频道") + std::string(100, 'x'), std::string(200, 'a'), "t", ""}));
    ASSERT_TRUE(SourceStore().Execute(g("delete * from 电视直播源")));
  }
  const std::vector<long long> ids = fill({g("有效"), "", g("失效")});
  reload();
  const std::vector<StoredRow> before = storedRows();
  const auto sizeBefore = std::filesystem::file_size(files_.storePath);

  // A job that may use the store keeps it from being compacted; nothing is asked.
  std::atomic<bool> release{false};
  ASSERT_TRUE(jobRunner().start("busy", [&](const StopToken&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  takeStatusTexts();
  answerConfirm(false);  // would cancel, if asked
  compactDatabase();
  std::vector<std::string> texts = takeStatusTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], g("检测、导入或导出正在进行，请等它结束后再压缩数据库。"));
  // The job reads release by reference, so it must have ended before this test returns. The
  // compactions below also need it gone, or they would be refused again.
  release = true;
  ASSERT_TRUE(jobRunner().waitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(std::filesystem::file_size(files_.storePath), sizeBefore);

  takeMessages();
  compactDatabase();  // cancelled at the confirmation
  EXPECT_TRUE(takeStatusTexts().empty());
  // Nothing is lost by a compaction, and the question does not say otherwise.
  const std::vector<std::string> asked = takeMessages();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].find(g("不可恢复")), std::string::npos);
  EXPECT_NE(asked[0].find(g("所有节目源都会保留")), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(files_.storePath), sizeBefore);

  answerConfirm(true);
  compactDatabase();
  settle();
  texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  // rfind with position 0 matches at the start only; the file sizes that follow in the text differ
  // from run to run.
  EXPECT_EQ(texts.back().rfind(g("数据库压缩完毕：共3条，文件由"), 0), 0u) << utf8FromGbk(texts.back());
  EXPECT_LT(std::filesystem::file_size(files_.storePath) * 2, sizeBefore);
  // The store must be open again after the compaction, with its numbering kept: the next row gets
  // ids[2] + 1.
  ASSERT_TRUE(SourceStore().IsOpen());
  const std::vector<StoredRow> after = storedRows();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].address, before[i].address);
    EXPECT_EQ(after[i].verdict, before[i].verdict);
  }
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[0]), std::to_string(ids[1]), std::to_string(ids[2])}));
  EXPECT_EQ(fill({""})[0], ids[2] + 1);
}


// Clicks item `text` of an open menu panel where a user would.
void clickMenuItem(kit::MenuPanel* panel, const QString& text) {
  const QStringList items = panel->itemTexts();
  const int index = static_cast<int>(items.indexOf(text));
  // indexOf gives -1 for a text that is not in the menu, and the cast below would turn that into a
  // huge index.
  ASSERT_GE(index, 0) << text.toStdString();
  const kit::ItemBand band = kit::itemBand(panel->menu().items(), static_cast<std::size_t>(index));
  const QPoint at(panel->margin() + 30, panel->margin() + band.top + band.height / 2);
  QTest::mouseMove(panel, at);
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, at);
}

// The duplicate-channel filter, chosen with the mouse from the command bar:
// sources of one channel at one address keep the one added last; other
// channels at that address and other addresses of the channel stay.
TEST_F(ListCommands, TheDuplicateChannelFilterKeepsOneAddressPerChannel) {
  // The first two rows are one channel at one address, since neither 高清 nor letter case makes a
  // difference; the last two likewise, as 臺 and 台 are the same channel. The two CCTV-5 rows share
  // that address but are different channels.
  const std::vector<long long> ids = appendRows({{0, g("CCTV1"), "http://a/1", "", ""},
                                                {0, g("CCTV-1 高清"), "HTTP://A/1", "", ""},
                                                {0, g("中央一台"), "http://a/2", "", ""},
                                                {0, g("CCTV-5+"), "http://a/1", "", ""},
                                                {0, g("CCTV-5"), "http://a/1", "", ""},
                                                {0, g("翡翠臺"), "http://b/1", "", ""},
                                                {0, g("翡翠台 HD"), "http://b/1", "", ""}});
  reload();
  EXPECT_EQ(sourceGrid().cellText(1, SourceGrid::kChannelColumn), g("CCTV-1"));
  EXPECT_EQ(sourceGrid().cellText(6, SourceGrid::kChannelColumn), g("翡翠台"));
  EXPECT_EQ(sourceGrid().column(SourceGrid::kChannelColumn).caption, g("频道"));
  takeStatusTexts();
  answerConfirm(true);
  // A failed ASSERT inside the timer's function leaves only that function. This flag tells the
  // test whether the clicks got through to the end.
  bool chosen = false;
  QTimer::singleShot(0, [&] {
    auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
    ASSERT_NE(panel, nullptr);
    clickMenuItem(panel, QStringLiteral("过滤删除"));
    ASSERT_NE(panel->openChild(), nullptr);
    clickMenuItem(panel->openChild(), QStringLiteral("删除同频道重复地址"));
    chosen = true;
  });
  QTest::mousePress(window_->commandButtons()[1], Qt::LeftButton);
  QApplication::processEvents();
  settle();
  EXPECT_TRUE(chosen);
  EXPECT_EQ(takeMessages(), std::vector<std::string>{g("将删除 2 条节目源，确定该操作吗？(不可恢复！)")});
  // ids[0] and ids[5], the earlier row of each pair, are gone.
  EXPECT_EQ(gridIds(), (std::vector<std::string>{std::to_string(ids[1]), std::to_string(ids[2]), std::to_string(ids[3]),
                                                 std::to_string(ids[4]), std::to_string(ids[6])}));
  expectGridIsStore();
  EXPECT_EQ(takeStatusTexts().back(), g("已删除 2 个同频道重复地址的节目源"));
}

// The find bar finds a source by its channel as well as by its name.
TEST_F(ListCommands, FindingByChannel) {
  appendRows({{0, g("甲台"), "http://a/1", "", ""}, {0, g("湖南衛視 HD"), "http://a/2", "", ""}});
  reload();
  // The name is written 湖南衛視 HD and does not contain the text looked for; only the channel 湖南卫视
  // does. The search starts from row 0, the header, and gives the grid row.
  EXPECT_EQ(findNextRow(sourceGrid(), g("湖南卫视"), 0), 2);
}
}  // namespace
}  // namespace tivora::testing
