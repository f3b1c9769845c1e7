// How a check run ends in the program: a run over more than 50 sources
// ends with its 检测结果 window (not when the settings turn it off), and
// closing the main window during a run asks first, in a real message box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest/QTest>

#include "app/commands.h"
#include "app/run_summary_window.h"
#include "checker/check_run.h"
#include "checker/probe_engine.h"
#include "common/job_runner.h"
#include "gui/app_fixture.h"
#include "stream_fixtures.h"
#include "uikit/qt_prompts.h"
#include "uikit/skin_button.h"

namespace tivora::testing {
namespace {

using testsupport::LocalHttpServer;

// Runs real checks behind the program's main window. The run's state is reached through free
// functions rather than held by the fixture, so each test has to leave it idle for the next.
class RunEnd : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
    // The closing test looks for a real QMessageBox, which needs the widget prompts; the idle test
    // puts its own handlers in their place.
    kit::installWidgetPrompts();
  }
  // Also runs after a failed ASSERT, when a check may still be going. The run is stopped and
  // waited for before the base fixture takes down what it uses.
  void TearDown() override {
    stopCheckRun();
    waitUntil([] { return isCheckRunIdle(); }, 30000);
    AppFixture::TearDown();
  }
  // Changes a copy of the current settings and publishes it whole, so the fields not named here
  // keep their values.
  void useSettings(int parallel, int showSummary) {
    Settings s = *currentSettings();
    s.checkWaitMs = 15000;
    s.parallelChecks = parallel;
    s.showRunSummary = showSummary;
    settingsStore().publish(s);
  }
  std::vector<RunSummaryWindow*> summaryWindows() {
    std::vector<RunSummaryWindow*> open;
    for (RunSummaryWindow* w : window_->findChildren<RunSummaryWindow*>()) {
      // A closed window can still be a child of the main window, so only visible ones count as
      // open.
      if (w->isVisible()) open.push_back(w);
    }
    return open;
  }
  std::string storedVerdict(long long id) {
    for (const StoredRow& r : storedRows()) {
      if (r.id == id) return r.verdict;
    }
    // Keeps a missing row apart from a row whose verdict is empty.
    return "(gone)";
  }
  kit::SkinButton* closeButton() {
    // Found by position, 18 pixels from the right edge and 12 from the top. The result is null if
    // something other than a SkinButton lies there, so moving the title bar's buttons means
    // changing this point.
    return qobject_cast<kit::SkinButton*>(window_->childAt(QPoint(window_->width() - 18, 12)));
  }
};

// The list has 2 + 52 = 54 rows, just over the 50 a run must pass to get its window.
TEST_F(RunEnd, ARunOverMoreThanFiftySourcesEndsWithItsPictureUnlessSwitchedOff) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  std::vector<StoredRow> rows = {{0, g("甲"), server.url("/live.ts"), "t", ""},
                                 {0, g("乙"), server.url("/missing.ts"), "t", ""}};
  // Sources the probe never plays: counted, without a verdict.
  for (int i = 0; i < 52; ++i) rows.push_back({0, "p" + std::to_string(i), "p2p://x/" + std::to_string(i), "t", ""});
  appendRows(rows);
  reloadList();
  settle();

  useSettings(8, 1);
  startCheckRun(CheckMode::AllRows);
  waitUntil([] { return isCheckRunIdle(); }, 90000);
  waitForJobs();
  waitUntil([&] { return !summaryWindows().empty(); });
  const std::vector<RunSummaryWindow*> shown = summaryWindows();
  ASSERT_EQ(shown.size(), 1u);
  RunSummaryWindow* w = shown.front();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("检测结果"));
  const std::vector<SummaryBar>& bars = w->verdictBars()->bars();
  // The four counts add up to all 54 rows, 1 + 1 + 0 + 52; a verdict nobody got still has its bar.
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_EQ(bars[0].label, QStringLiteral("有效"));
  EXPECT_EQ(bars[0].count, 1);
  EXPECT_EQ(bars[1].label, QStringLiteral("失效"));
  EXPECT_EQ(bars[1].count, 1);
  EXPECT_EQ(bars[2].label, QStringLiteral("超时"));
  EXPECT_EQ(bars[2].count, 0);
  EXPECT_EQ(bars[3].label, QStringLiteral("未检测"));
  EXPECT_EQ(bars[3].count, 52);
  // Why the others did not play, most first.
  ASSERT_NE(w->reasonBars(), nullptr);
  const std::vector<SummaryBar>& reasons = w->reasonBars()->bars();
  // The reasons cover the 53 rows that did not play, including the 52 that have no verdict.
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0].label, QStringLiteral("协议不支持"));
  EXPECT_EQ(reasons[0].count, 52);
  EXPECT_EQ(reasons[1].label, QStringLiteral("地址不存在(404)"));
  EXPECT_EQ(reasons[1].count, 1);
  // Every label fits in front of its bar.
  for (const SummaryBars* b : {w->verdictBars(), w->reasonBars()}) {
    for (const SummaryBar& bar : b->bars()) {
      // The 6 pixels are the least space allowed between a label's text and its bar.
      EXPECT_LE(b->fontMetrics().horizontalAdvance(bar.label) + 6, b->labelsNeed()) << bar.label.toStdString();
    }
    EXPECT_GE(b->width(), b->sizeHint().width());
  }
  // The delay differs from run to run, so only the text around the number is compared.
  EXPECT_TRUE(w->delayLabel()->text().startsWith(QStringLiteral("启动延迟中位数: "))) << w->delayLabel()->text().toStdString();
  EXPECT_TRUE(w->delayLabel()->text().endsWith(QStringLiteral(" 毫秒"))) << w->delayLabel()->text().toStdString();
  EXPECT_TRUE(w->timeLabel()->text().startsWith(QStringLiteral("检测用时: ")));
  // Every text fits its label.
  for (QLabel* label : w->findChildren<QLabel*>()) {
    EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
  }
  // Escape closes it.
  QTest::keyClick(w, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(summaryWindows().empty());

  // Switched off in the settings: the run ends without it.
  useSettings(8, 0);
  startCheckRun(CheckMode::AllRows);
  waitUntil([] { return isCheckRunIdle(); }, 90000);
  waitForJobs();
  // There is no window to wait for, so the jobs and pending events are finished first; a window
  // opened by mistake would then be seen.
  QApplication::processEvents();
  EXPECT_TRUE(summaryWindows().empty());
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  // The closing status text shows that the second run went through all 54 rows again, although
  // some had verdicts already.
  EXPECT_EQ(texts.back(), g("节目源检测完毕！  共检测:54条"));
}

TEST_F(RunEnd, ClosingDuringACheckAsksFirstAndOkStopsTheRunKeepingItsVerdicts) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  SilentPort silent;
  // The second row starts with a verdict of its own, so the end of the test can tell whether the
  // stopped check overwrote it.
  const std::vector<long long> ids =
      appendRows({{0, g("甲"), server.url("/live.ts"), "t", ""},
                  {0, g("乙"), "http://127.0.0.1:" + std::to_string(silent.port()) + "/a", "t", g("失效")}});
  reloadList();
  settle();
  // One check at a time: the silent row's probe starts only when the live row is done, which gives
  // a run that is half finished.
  useSettings(1, 1);
  startCheckRun(CheckMode::AllRows);
  // The first row has its verdict; the second one's probe waits.
  waitUntil([&] { return storedVerdict(ids[0]) == g("有效") && sourceGrid().cellText(2, 5) == checkingText(); }, 30000);
  ASSERT_EQ(storedVerdict(ids[0]), g("有效"));
  // If the run had already ended here, closing would ask nothing and the rest would prove nothing.
  ASSERT_FALSE(isCheckRunIdle());
  kit::SkinButton* close = closeButton();
  ASSERT_NE(close, nullptr);

  // Cancel: the window and the run go on.
  QString asked;
  // Set up before the press, because the box is modal: the press does not return until the box has
  // been answered.
  whenModalOpens<QMessageBox>([&asked](QMessageBox* box) {
    asked = box->text();
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
  });
  QTest::mousePress(close, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(asked, QStringLiteral("检测正在进行，确定退出吗？"));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(isCheckRunIdle());

  // OK: the run stops cleanly, then the window closes.
  asked.clear();
  // asked was cleared, so the text compared below must come from this second box.
  whenModalOpens<QMessageBox>([&asked](QMessageBox* box) {
    asked = box->text();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  QTest::mousePress(close, Qt::LeftButton);
  EXPECT_EQ(asked, QStringLiteral("检测正在进行，确定退出吗？"));
  EXPECT_FALSE(window_->isVisible());
  // No events are processed after the press, so the run has to be idle by the time the close
  // handler returns.
  EXPECT_TRUE(isCheckRunIdle());
  EXPECT_FALSE(hasProbe());
  EXPECT_EQ(storedVerdict(ids[0]), g("有效"));
  EXPECT_EQ(storedVerdict(ids[1]), g("失效"));  // its probe never ended: unchanged
  settle();
  // The summary is switched on here, but two rows are far from the 50 it takes.
  EXPECT_TRUE(summaryWindows().empty());
}

TEST_F(RunEnd, ClosingWhileIdleAsksNothing) {
  std::vector<std::string> asked;
  PromptHandlers record;
  // Records the question and returns at once, so an unexpected one shows up in asked instead of
  // holding the test in a modal box.
  record.message = [&asked](const std::string& text, MessageButtons) {
    asked.push_back(text);
    return false;
  };
  installPromptHandlers(record);
  QTest::mousePress(closeButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace tivora::testing
