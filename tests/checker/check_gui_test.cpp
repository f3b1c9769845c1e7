// The check run as the program runs it: started from the check menu over the
// grid, verdicts in the grid and the store by record ID, the menu's two
// forms, and rows deleted while the run goes on.
#include <gtest/gtest.h>

#include "app/command_menus.h"
#include "app/commands.h"
#include "checker/check_run.h"
#include "checker/probe_engine.h"
#include "common/job_runner.h"
#include "gui/app_fixture.h"
#include "store/source_repository.h"
#include "stream_fixtures.h"
#include "tests/support/write_fault.h"
#include "uikit/popup_menu.h"

#include <QApplication>
#include <QHelpEvent>
#include <QWheelEvent>
#include <QTableView>
#include <QToolTip>

namespace tivora::testing {
namespace {

using testsupport::LocalHttpServer;

class CheckCommand : public AppFixture {
 protected:
  void useSettings(long long waitMs) {
    Settings s = *currentSettings();
    s.checkWaitMs = waitMs;
    s.recheckCount = 0;  // one look each: the later looks have tests of their own
    settingsStore().publish(s);
  }
  void waitForRunEnd(int timeoutMs = 60000) {
    waitUntil([] { return isCheckRunIdle(); }, timeoutMs);
    settle();
  }
  QStringList checkMenu() {
    fillCommandMenus(kCheckCategory);
    QStringList texts;
    for (const auto& item : topMenu().items()) texts << item.text;
    return texts;
  }
  std::string storedVerdict(long long id) {
    for (const StoredRow& r : storedRows()) {
      if (r.id == id) return r.verdict;
    }
    return "(gone)";
  }
};

TEST_F(CheckCommand, AllRowsRunShowsAndStoresVerdictsAndLeavesP2PAndLocalRowsUnstored) {
  ASSERT_EQ(start(), StartupResult::Ready);
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  const std::vector<long long> ids = appendRows({{0, g("甲"), server.url("/live.ts"), "t", ""},
                                                 {0, g("乙"), server.url("/missing.ts"), "t", g("有效")},
                                                 {0, g("丙"), "P2P://x", "t", g("超时")},
                                                 // would play if libvlc were given it
                                                 {0, g("丁"), "file://" + mediaFiles().liveTs, "t", g("失效")}});
  reloadList();
  settle();
  useSettings(10000);
  // The same menu is read before, during and after the run, to see it switch to the stop item and
  // back.
  EXPECT_EQ(checkMenu().size(), 4);
  startCheckRun(CheckMode::AllRows);
  EXPECT_EQ(checkMenu(), QStringList{QStringLiteral("停止检测节目源")});
  waitForRunEnd();
  EXPECT_EQ(checkMenu().size(), 4);

  const Settings s = *currentSettings();
  EXPECT_EQ(sourceGrid().cellText(1, 5), g("有效"));
  EXPECT_EQ(sourceGrid().rowColour(1), static_cast<std::uint32_t>(s.validColor));
  EXPECT_EQ(sourceGrid().cellText(2, 5), g("失效"));
  EXPECT_EQ(sourceGrid().rowColour(2), static_cast<std::uint32_t>(s.invalidColor));
  // A row that is not probed shows the reason in the grid and keeps the colour of a row being
  // checked, while the store keeps its old verdict. The address is in capitals, so the scheme has
  // to be recognised in either case.
  EXPECT_EQ(sourceGrid().cellText(3, 5), g("P2P协议不支持"));
  EXPECT_EQ(sourceGrid().rowColour(3), static_cast<std::uint32_t>(s.checkingColor));
  EXPECT_EQ(storedVerdict(ids[0]), g("有效"));
  EXPECT_EQ(storedVerdict(ids[1]), g("失效"));
  EXPECT_EQ(storedVerdict(ids[2]), g("超时"));  // unchanged
  EXPECT_EQ(sourceGrid().cellText(4, 5), g("协议不支持"));
  EXPECT_EQ(storedVerdict(ids[3]), g("失效"));  // unchanged
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  // The total includes the two rows that were never probed.
  EXPECT_EQ(texts.back(), g("节目源检测完毕！  共检测:4条"));
}

// Sources that play only with the right User-Agent or Referer: the headers
// set through the row menu go with the program's probes, the same addresses
// without them fail, and the default User-Agent of the check page goes
// where a source names none.
TEST_F(CheckCommand, TheSourcesHeadersAndTheDefaultUserAgentGoWithTheProbes) {
  ASSERT_EQ(start(), StartupResult::Ready);
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  const testsupport::HttpReply live{200, "video/mp2t", mediaFiles().liveTs};
  server.onRequest("/ua/live.ts", testsupport::headerGate("User-Agent", "Own-UA/1.0", live));
  server.onRequest("/ref/live.ts", testsupport::headerGate("Referer", "http://ref.example/", live));
  server.onRequest("/default/live.ts", testsupport::headerGate("User-Agent", "Default-UA/2", live));
  const std::vector<long long> ids = appendRows({{0, g("甲"), server.url("/ua/live.ts"), "t", ""},
                                                 {0, g("乙"), server.url("/ref/live.ts"), "t", ""},
                                                 {0, g("丙"), server.url("/ua/live.ts"), "t", ""},
                                                 {0, g("丁"), server.url("/ref/live.ts"), "t", ""},
                                                 {0, g("戊"), server.url("/default/live.ts"), "t", ""}});
  reloadList();
  settle();
  // The headers of the first two rows, as the user sets them.
  auto* view = window_->findChild<QTableView*>(QStringLiteral("高级表格1"));
  ASSERT_NE(view, nullptr);
  const std::pair<std::string, std::string> headers[] = {{"Own-UA/1.0", ""}, {"", "http://ref.example/"}};
  for (int row = 0; row < 2; ++row) {
    view->setCurrentIndex(view->model()->index(row, 3));
    queueTextInputs({headers[row].first, headers[row].second});
    editCurrentSourceHeaders();
  }
  const auto run = [&] {
    startCheckRun(CheckMode::AllRows);
    waitForRunEnd();
    std::vector<std::string> verdicts;
    for (long long id : ids) verdicts.push_back(storedVerdict(id).substr(0, g("有效").size()));
    return verdicts;
  };
  useSettings(10000);
  EXPECT_EQ(run(), (std::vector<std::string>{g("有效"), g("有效"), g("失效"), g("失效"), g("失效")}));
  Settings s = *currentSettings();
  s.checkUserAgent = "Default-UA/2";
  settingsStore().publish(s);
  EXPECT_EQ(run(), (std::vector<std::string>{g("有效"), g("有效"), g("失效"), g("失效"), g("有效")}));
}

// Three runs over live, dead and silent rows: the stability column counts
// the valid checks as the verdicts arrive, a reload fills it from the
// history, and the cell's tooltip lists the checks.
TEST_F(CheckCommand, TheStabilityColumnAndItsTooltipFollowTheHistory) {
  ASSERT_EQ(start(), StartupResult::Ready);
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  SilentPort silent;
  appendRows({{0, g("甲"), server.url("/live.ts"), "t", ""},
              {0, g("乙"), server.url("/dead/index.m3u8"), "t", ""},
              {0, g("丙"), "http://127.0.0.1:" + std::to_string(silent.port()) + "/", "t", ""},
              {0, g("丁"), "p2p://x", "t", ""}});
  reloadList();
  settle();
  EXPECT_EQ(sourceGrid().column(SourceGrid::kStabilityColumn).caption, g("稳定性"));
  EXPECT_EQ(sourceGrid().cellText(1, SourceGrid::kStabilityColumn), "");  // never checked
  useSettings(2000);
  const char* expected[][3] = {{"1/1", "0/1", "0/1"}, {"2/2", "0/2", "0/2"}, {"3/3", "0/3", "0/3"}};
  for (const auto& after : expected) {
    startCheckRun(CheckMode::AllRows);
    waitForRunEnd();
    for (int row = 1; row <= 3; ++row) {
      EXPECT_EQ(sourceGrid().cellText(row, SourceGrid::kStabilityColumn), after[row - 1]) << row;
    }
    EXPECT_EQ(sourceGrid().cellText(4, SourceGrid::kStabilityColumn), "");  // never probed
    EXPECT_EQ(sourceGrid().cellText(2, SourceGrid::kReasonColumn), g("播放列表无可播放片段"));
  }
  // Filled from the history at a reload.
  reloadList();
  settle();
  EXPECT_EQ(sourceGrid().cellText(1, SourceGrid::kStabilityColumn), "3/3");
  EXPECT_EQ(sourceGrid().cellText(3, SourceGrid::kStabilityColumn), "0/3");
  // So is why the latest check ended, in the 原因 column and the verdict's tooltip.
  EXPECT_EQ(sourceGrid().column(SourceGrid::kReasonColumn).caption, g("原因"));
  const char* reasons[] = {"正常播放", "播放列表无可播放片段", "无应答", ""};
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(sourceGrid().cellText(row, SourceGrid::kReasonColumn), g(reasons[row - 1])) << row;
  }

  // The tooltip as the user gets it, hovering over the cell.
  auto* view = window_->findChild<QTableView*>(QStringLiteral("高级表格1"));
  ASSERT_NE(view, nullptr);
  view->scrollTo(view->model()->index(0, SourceGrid::kStabilityColumn));
  const auto tipOf = [&](int row) {
    const QRect cell = view->visualRect(view->model()->index(row, SourceGrid::kStabilityColumn));
    QHelpEvent hover(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view->viewport(), &hover);
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    return tip.toStdString();
  };
  const std::string live = tipOf(0);
  // The figure the cell no longer writes comes first, then the checks.
  EXPECT_EQ(live.rfind("稳定性：3/3\n最近的检测：\n", 0), 0u) << live;
  EXPECT_EQ(std::count(live.begin(), live.end(), '\n'), 4) << live;
  EXPECT_NE(live.find("有效 延迟:"), std::string::npos) << live;
  EXPECT_NE(live.find("kbps"), std::string::npos) << live;
  const std::string dead = tipOf(1);
  EXPECT_NE(dead.find("失效"), std::string::npos) << dead;
  EXPECT_EQ(dead.find("kbps"), std::string::npos) << dead;
  EXPECT_NE(tipOf(2).find("超时"), std::string::npos);
  EXPECT_EQ(tipOf(2).rfind("稳定性：0/3\n", 0), 0u);
  EXPECT_NE(dead.find("失效 播放列表无可播放片段"), std::string::npos) << dead;

  // The verdict's own tooltip says why.
  view->scrollTo(view->model()->index(0, 5));
  const QRect verdict = view->visualRect(view->model()->index(1, 5));
  QHelpEvent hover(QEvent::ToolTip, verdict.center(), view->viewport()->mapToGlobal(verdict.center()));
  QApplication::sendEvent(view->viewport(), &hover);
  EXPECT_EQ(QToolTip::text().toStdString(), "原因：播放列表无可播放片段");
  QToolTip::hideText();
}

TEST_F(CheckCommand, VerdictsTheStoreRefusesAreReportedCountedAndMarkedInTheGrid) {
  ASSERT_EQ(start(), StartupResult::Ready);
  LocalHttpServer server;
  serveFixtures(server);
  constexpr int kRows = 4;
  const std::vector<long long> ids =
      appendRows(std::vector<StoredRow>(kRows, StoredRow{0, g("甲"), server.url("/missing.ts"), "t", ""}));
  reloadList();
  settle();
  useSettings(5000);
  startCheckRun(CheckMode::AllRows);
  // The store stops taking writes once the first row has its verdict.
  waitUntil([] { return sourceGrid().cellText(1, 5) == invalidText(); });
  // Set while the run goes on: the first row's verdict is already in the grid, the later ones meet
  // the fault when they are to be stored.
  testsupport::WriteFault fault;
  ASSERT_TRUE(fault.active());
  waitForRunEnd();
  // The closing message follows the run's end from its job.
  waitUntil([] { return jobRunner().running() == 0; });
  // Writing is allowed again only after the last job, so that no late write gets through and
  // changes the count.
  fault.end();
  settle();

  EXPECT_EQ(storedVerdict(ids[0]), g("失效"));
  int unstored = 0;
  for (int i = 0; i < kRows; ++i) {
    // Which rows got through depends on timing, so each row is judged by the store first and the
    // grid then has to agree with it.
    const bool stored = storedVerdict(ids[i]) == g("失效");
    if (!stored) {
      ++unstored;
      // The record must still be there with its empty verdict; "(gone)" would fail here.
      EXPECT_EQ(storedVerdict(ids[i]), "") << i;
    }
    // The user still sees the verdict of a row that was not stored, with the mark added to it.
    EXPECT_EQ(sourceGrid().cellText(i + 1, 5), stored ? g("失效") : g("失效（未保存）")) << i;
  }
  EXPECT_GE(unstored, kRows - 2);
  const std::string count = std::to_string(unstored) + g(" 条检测结果未能保存");
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  // The history beside the store could not be written either; when the
  // first row's check came after the fault, the closing text says so.
  const std::string closing = g("节目源检测完毕！  共检测:4条  ") + count;
  EXPECT_TRUE(texts.back() == closing || texts.back() == closing + "  " + historyNotKeptText())
      << utf8FromGbk(texts.back());
  // However many rows fail, the failure is announced in the status texts once; the number comes in
  // the closing text.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.rfind(checkStoreFailedText(), 0) == 0; }),
            1);
  const std::vector<std::string> messages = takeMessages();
  // Likewise one message for the whole run, starting with the count and a full-width colon.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(count + g("："), 0), 0u) << utf8FromGbk(messages[0]);
}

TEST_F(CheckCommand, RowsDeletedAndAReloadRefusedDuringTheRunGetNoForeignVerdict) {
  ASSERT_EQ(start(), StartupResult::Ready);
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  SilentPort silent;
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  // Each kind of address has its own verdict, so a verdict on the wrong row shows.
  std::vector<StoredRow> rows;
  // Gives the order silent, missing, live three times over, so index % 3 tells a row's kind:
  // ids[3] is a silent row, ids[7] a missing one.
  for (int i = 0; i < 3; ++i) {
    rows.push_back({0, "q" + std::to_string(i), quiet + std::to_string(i), "t", ""});
    rows.push_back({0, "m" + std::to_string(i), server.url("/missing" + std::to_string(i)), "t", ""});
    rows.push_back({0, "v" + std::to_string(i), server.url("/live.ts"), "t", ""});
  }
  const std::vector<long long> ids = appendRows(rows);
  reloadList();
  settle();
  // Long enough for a loaded machine to decode the live rows' first frames.
  useSettings(4000);
  startCheckRun(CheckMode::AllRows);
  std::vector<long long> deleted;
  // Delete the row under test while its probe waits, and a row not reached yet.
  waitUntil([&] { return sourceGrid().cellText(1, 5) == checkingText() && hasProbe(); });
  reloadList();  // refused: a probe exists
  const std::vector<long long> gone = {ids[0], ids[7]};
  // Grid and store are changed separately, as two steps; the running check has to cope with the
  // row missing from both.
  sourceGrid().removeIds(gone);
  ASSERT_TRUE(SourceRepository(SourceStore()).deleteIds(gone, nullptr));
  deleted.insert(deleted.end(), gone.begin(), gone.end());
  // Then the row under test once more, a little later.
  waitUntil([&] { return sourceGrid().rowOfId(ids[3]) > 0 && sourceGrid().cellText(sourceGrid().rowOfId(ids[3]), 5) == checkingText(); }, 20000);
  // Row numbers have shifted since the first deletion: ids[3] was in row 4 and is now in row 3,
  // which is why the wait above finds it by ID.
  sourceGrid().removeIds({ids[3]});
  ASSERT_TRUE(SourceRepository(SourceStore()).deleteIds({ids[3]}, nullptr));
  deleted.push_back(ids[3]);
  waitForRunEnd();

  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool isDeleted = std::find(deleted.begin(), deleted.end(), ids[i]) != deleted.end();
    // A verdict that landed on a neighbour after the rows moved would break this pattern, in the
    // store or in the grid.
    const std::string expected = isDeleted ? "(gone)" : i % 3 == 0 ? g("超时") : i % 3 == 1 ? g("失效") : g("有效");
    EXPECT_EQ(storedVerdict(ids[i]), expected) << i;
    const int row = sourceGrid().rowOfId(ids[i]);
    // rowOfId gives 0 for an ID the grid does not hold, which must be so for the deleted rows and
    // for no others.
    EXPECT_EQ(row == 0, isDeleted) << i;
    if (row > 0) {
      EXPECT_EQ(sourceGrid().cellText(row, 5), expected) << i;
    }
  }
}

TEST_F(CheckCommand, SeveralProbesAtOnceGiveTheGridAndTheStoreEachRowsOwnVerdict) {
  ASSERT_EQ(start(), StartupResult::Ready);
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  SilentPort silent;
  const std::vector<long long> ids =
      appendRows({{0, "a", server.url("/live.ts"), "t", ""},
                  {0, "b", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", "t", ""},
                  {0, "c", server.url("/missing.ts"), "t", ""},
                  {0, "d", server.url("/hls/index.m3u8"), "t", ""},
                  {0, "e", "p2p://x", "t", ""},
                  {0, "f", server.url("/page.html"), "t", ""}});
  reloadList();
  settle();
  // Both values go out in one published copy, so the run cannot start with the new wait and the
  // old number of probes.
  Settings s = *currentSettings();
  s.checkWaitMs = 3000;
  s.parallelChecks = 4;
  settingsStore().publish(s);
  startCheckRun(CheckMode::AllRows);
  waitForRunEnd();
  const char* const expected[] = {"有效", "超时", "失效", "有效", "P2P协议不支持", "失效"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(sourceGrid().cellText(static_cast<int>(i) + 1, 5), g(expected[i])) << i;
    // The p2p row's text is shown in the grid only, so there is no stored verdict to compare it
    // with.
    if (i != 4) {
      EXPECT_EQ(storedVerdict(ids[i]), g(expected[i])) << i;
    }
  }
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), g("节目源检测完毕！  共检测:6条"));
  EXPECT_EQ(checkMenu().size(), 4);
}

// The model rows in sight in the grid's viewport.
std::pair<int, int> rowsInSight(const QTableView& view) {
  const int top = view.rowAt(0);
  int bottom = view.rowAt(view.viewport()->height() - 1);
  if (bottom < 0) bottom = view.model()->rowCount() - 1;
  return {top, bottom};
}

TEST_F(CheckCommand, TheGridFollowsTheRowBeingCheckedUntilTheUserScrollsAway) {
  ASSERT_EQ(start(), StartupResult::Ready);
  SilentPort silent;
  // Forty rows that fail at once, then rows that wait their whole time.
  std::vector<StoredRow> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back({0, "r", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", "t", ""});
  for (int i = 1; i <= 10; ++i) rows.push_back({0, "s", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", "t", ""});
  appendRows(rows);
  reloadList();
  settle();
  useSettings(1000);
  Settings s = *currentSettings();
  s.parallelChecks = 1;
  settingsStore().publish(s);
  QTableView& view = *window_->grid();
  ASSERT_EQ(rowsInSight(view).first, 0);
  startCheckRun(CheckMode::AllRows);
  // The first silent row (grid row 41) is checked: the grid has followed it.
  waitUntil([] { return sourceGrid().cellText(41, 5) == checkingText(); }, 30000);
  waitUntil([&] { return rowsInSight(view).second >= 40; }, 5000);
  auto [top, bottom] = rowsInSight(view);
  EXPECT_LE(top, 40);
  EXPECT_GE(bottom, 40);
  // The user turns the wheel back to the top; the run goes on without them.
  const QPoint at = view.viewport()->rect().center();
  for (int i = 0; i < 20; ++i) {
    QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
  }
  settle();
  ASSERT_EQ(rowsInSight(view).first, 0);
  waitUntil([] { return sourceGrid().cellText(43, 5) == checkingText(); }, 30000);
  settle();
  EXPECT_EQ(rowsInSight(view).first, 0);
  stopCheckRun();
  waitForRunEnd();
}

TEST_F(CheckCommand, StoppingReturnsTheStartItemsOnlyAfterTheProbeHasEnded) {
  ASSERT_EQ(start(), StartupResult::Ready);
  SilentPort silent;
  const std::vector<long long> ids =
      appendRows({{0, "a", "http://127.0.0.1:" + std::to_string(silent.port()) + "/a", "t", g("失效")}});
  reloadList();
  settle();
  // Far longer than the 5000 ms allowed for the end below, so the run can end in time only because
  // it was stopped and not because the probe timed out.
  useSettings(30000);
  // The row qualifies for this mode by its stored verdict 失效.
  startCheckRun(CheckMode::InvalidRows);
  waitUntil([] { return hasProbe(); });
  ASSERT_TRUE(hasProbe());
  stopCheckRun();
  // Read right after the stop request, while the probe still exists: a new run must not be on
  // offer yet.
  EXPECT_EQ(checkMenu(), QStringList{QStringLiteral("停止检测节目源")});
  waitForRunEnd(5000);
  EXPECT_FALSE(hasProbe());
  EXPECT_EQ(checkMenu().size(), 4);
  // A stopped probe gives no verdict: the cell keeps the checking text and the store its old
  // value.
  EXPECT_EQ(sourceGrid().cellText(1, 5), checkingText());
  EXPECT_EQ(storedVerdict(ids[0]), g("失效"));
}

}  // namespace
}  // namespace tivora::testing
