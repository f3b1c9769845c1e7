// The programme guide in the running program: 更新节目指南 clicked in the
// 导入/导出 menu fetches the guide from a local server on a job and ends with
// the matching summary; without an address, or with a failed fetch, it says
// so; while it runs the menu offers to stop it. The grid's 频道 tooltip then
// tells what is on now, and a source's tvg-id names its channel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include "uikit/skin_button.h"
#include <QtTest/QTest>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/guide_commands.h"
#include "app/guide_summary_window.h"
#include "app_fixture.h"
#include "common/channels/guide_reader.h"
#include "common/file_places.h"
#include "export/export_rows.h"
#include "export/grid_row_source.h"
#include "listview/now_on.h"
#include "listview/source_grid_model.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "tests/support/local_http_server.h"
#include "uikit/popup_menu.h"

namespace tivora::testing {
namespace {

// "HH:MM" of a UTC time in the zone the test sets (UTC+8).
std::string clockAtPlus8(long long utc) {
  const std::time_t t = static_cast<std::time_t>(utc + 8 * 3600);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

class GuideGui : public AppFixture {
 protected:
  void SetUp() override {
    // Local times in a zone that needs no zone files.
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "CST-8", 1);
    tzset();
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
    ids_ = appendRows({{0, g("CCTV-1 高清"), "http://a/1", "t", ""},
                       {0, g("湖南衛視"), "http://a/2", "t", ""},
                       {0, g("本地台"), "http://a/3", "t", ""},
                       {0, g("无此台"), "http://a/4", "t", ""}});
    reloadList();
    settle();
    now_ = static_cast<long long>(std::time(nullptr));
    onStart_ = now_ / 60 * 60 - 600;
    guide_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
             "<channel id=\"CCTV1.cn\"><display-name>CCTV1</display-name></channel>\n"
             "<channel id=\"hunan\"><display-name>湖南卫视</display-name></channel>\n"
             "<channel id=\"L1\"><display-name>本地台</display-name></channel>\n"
             "<channel id=\"L2\"><display-name>本地台高清</display-name></channel>\n"
             "<programme start=\"" + xmltvTimeOf(onStart_ - 3600) + "\" stop=\"" + xmltvTimeOf(onStart_) +
             "\" channel=\"CCTV1.cn\"><title>早间新闻</title></programme>\n"
             "<programme start=\"" + xmltvTimeOf(onStart_) + "\" stop=\"" + xmltvTimeOf(onStart_ + 3600) +
             "\" channel=\"CCTV1.cn\"><title lang=\"zh\">新闻联播</title><title lang=\"en\">News</title></programme>\n"
             "<programme start=\"" + xmltvTimeOf(onStart_ + 3600) + "\" stop=\"" + xmltvTimeOf(onStart_ + 5400) +
             "\" channel=\"CCTV1.cn\"><title>焦点访谈</title></programme>\n"
             "</tv>\n";
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<GuideSummaryWindow*>(w)) delete w;
    }
    jobRunner().waitIdle(std::chrono::seconds(20));
    AppFixture::TearDown();
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  void setGuideAddress(const std::string& url) {
    Settings s = *currentSettings();
    s.guideAddress = url;
    settingsStore().publish(s);
  }

  // Clicks, in the 导入/导出 menu, the item after 导出节目源 where it is
  // drawn, and gives its text.
  QString clickGuideItem() {
    QString text;
    QTimer::singleShot(0, [&text] {
      auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
      ASSERT_NE(panel, nullptr);
      ASSERT_EQ(panel->itemTexts().size(), 5);
      text = panel->itemTexts()[4];
      const kit::ItemBand band = kit::itemBand(panel->menu().items(), 4);
      QTest::mouseClick(panel, Qt::LeftButton, {},
                        QPoint(panel->margin() + 30, panel->margin() + band.top + band.height / 2));
    });
    QTest::mousePress(window_->commandButtons()[0], Qt::LeftButton);
    QApplication::processEvents();
    return text;
  }

  GuideSummaryWindow* summaryWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* s = qobject_cast<GuideSummaryWindow*>(w); s && s->isVisible()) return s;
    }
    return nullptr;
  }

  QString channelToolTip(long long id) {
    const int row = sourceGrid().rowOfId(id);
    SourceGridModel* model = window_->grid()->gridModel();
    return model->data(model->index(row - 1, SourceGrid::kChannelColumn), Qt::ToolTipRole).toString();
  }

  std::string keptGuide() { return guidePathFor(files_.storePath); }

  std::optional<std::string> oldTz_;
  std::vector<long long> ids_;
  long long now_ = 0;
  long long onStart_ = 0;
  std::string guide_;
};

TEST_F(GuideGui, TheMenuFetchesTheGuideAndShowsWhatItMatched) {
  testsupport::LocalHttpServer server;
  server.reply("/epg.xml", 200, guide_);
  setGuideAddress(server.url("/epg.xml"));
  EXPECT_EQ(channelToolTip(ids_[0]), QString());  // no guide kept yet
  EXPECT_EQ(clickGuideItem(), QStringLiteral("更新节目指南"));
  waitUntil([&] { return summaryWindow() != nullptr; }, 20000);
  GuideSummaryWindow* w = summaryWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(takeMessages().empty());
  EXPECT_EQ(w->headLabel()->text(), QStringLiteral("节目指南已更新：共 4 个频道、3 条节目。"));
  EXPECT_EQ(w->matchLabel()->text(), QStringLiteral("匹配到节目指南的频道：2 / 4 个（节目源 2 / 4 个）"));
  QStringList lines;
  for (int i = 0; i < w->unmatchedList()->count(); ++i) lines << w->unmatchedList()->item(i)->text();
  EXPECT_EQ(lines, QStringList({QStringLiteral("本地台：有两个候选: 本地台、本地台高清（1 个节目源）"),
                                QStringLiteral("无此台：无节目指南条目（1 个节目源）")}));
  EXPECT_TRUE(std::filesystem::exists(keptGuide()));
  // Its button closes it.
  auto* close = w->findChild<QPushButton*>(QStringLiteral("按钮_关闭"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(summaryWindow(), nullptr);

  // The index of what is on now follows the update.
  waitUntil([] { return nowOnGuide().index() != nullptr; }, 20000);
  ASSERT_NE(nowOnGuide().index(), nullptr);
  EXPECT_EQ(channelToolTip(ids_[0]),
            QString::fromStdString("正在播出：新闻联播（" + clockAtPlus8(onStart_) + "-" + clockAtPlus8(onStart_ + 3600) +
                                   "）\n接下来：焦点访谈（" + clockAtPlus8(onStart_ + 3600) + "-" +
                                   clockAtPlus8(onStart_ + 5400) + "）"));
  EXPECT_EQ(channelToolTip(ids_[1]), QStringLiteral("无节目信息"));  // matched, no programmes
  EXPECT_EQ(channelToolTip(ids_[3]), QStringLiteral("无节目信息"));  // not in the guide
}

TEST_F(GuideGui, WithoutAnAddressOrWithAFailedFetchItSaysSoAndKeepsTheGuide) {
  clickGuideItem();
  waitForJobs();
  std::vector<std::string> messages = takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(utf8FromGbk(messages[0]).find("不知道节目指南的地址"), std::string::npos) << utf8FromGbk(messages[0]);
  EXPECT_EQ(summaryWindow(), nullptr);

  // An imported playlist's x-tvg-url serves when the setting is empty.
  testsupport::LocalHttpServer server;
  server.reply("/epg.xml", 200, guide_);
  server.reply("/broken.xml", 200, guide_.substr(0, guide_.size() / 2));
  std::vector<SidecarRepository::KeyedExtras> extras(1);
  extras[0].id = ids_[0];
  extras[0].address = "http://a/1";
  extras[0].extras.info = "-1 tvg-id=\"CCTV1.cn\"";
  ASSERT_TRUE(sidecarStorePlaylistExtras(SourceStore(), "x-tvg-url=\"" + server.url("/epg.xml") + "\"", extras));
  clickGuideItem();
  waitUntil([&] { return summaryWindow() != nullptr; }, 20000);
  ASSERT_NE(summaryWindow(), nullptr);
  EXPECT_TRUE(takeMessages().empty());
  summaryWindow()->close();
  QApplication::processEvents();
  std::string kept;
  ASSERT_EQ(readWholeFile(keptGuide(), kept), FileReadResult::Read);

  for (const char* path : {"/broken.xml", "/missing.xml"}) {
    SCOPED_TRACE(path);
    setGuideAddress(server.url(path));
    clickGuideItem();
    waitForJobs();
    messages = takeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(utf8FromGbk(messages[0]).rfind("节目指南更新失败：", 0), 0u) << utf8FromGbk(messages[0]);
    EXPECT_EQ(summaryWindow(), nullptr);
    std::string after;
    ASSERT_EQ(readWholeFile(keptGuide(), after), FileReadResult::Read);
    EXPECT_EQ(after, kept);
  }
}

TEST_F(GuideGui, AnUpdateUnderWayCanBeStoppedFromTheMenu) {
  testsupport::LocalHttpServer server;
  // A guide that never finishes coming.
  server.on("/slow.xml", [](int socket, const std::atomic<bool>& stopping) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n<tv>";
    ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
    while (!stopping.load()) {
      ::send(socket, " ", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  setGuideAddress(server.url("/slow.xml"));
  EXPECT_EQ(clickGuideItem(), QStringLiteral("更新节目指南"));
  EXPECT_TRUE(isGuideUpdateRunning());
  EXPECT_EQ(clickGuideItem(), QStringLiteral("停止更新节目指南"));
  waitUntil([] { return !isGuideUpdateRunning(); }, 20000);
  EXPECT_FALSE(isGuideUpdateRunning());
  waitForJobs();
  EXPECT_TRUE(takeMessages().empty());
  EXPECT_EQ(summaryWindow(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(keptGuide()));
  bool saidStopped = false;
  for (const std::string& t : takeStatusTexts()) saidStopped = saidStopped || utf8FromGbk(t).find("已停止") != std::string::npos;
  EXPECT_TRUE(saidStopped);
}

// A source added after the index was made, of a channel the index kept no
// programmes for, has its tooltip ask for a newer index, which knows it.
TEST_F(GuideGui, ASourceAddedLaterIsToldOnceTheIndexIsMadeAgain) {
  const std::string withNewChannel =
      guide_.substr(0, guide_.rfind("</tv>")) + "<channel id=\"N1\"><display-name>新台</display-name></channel>\n"
      "<programme start=\"" + xmltvTimeOf(onStart_) + "\" stop=\"" + xmltvTimeOf(onStart_ + 1800) +
      "\" channel=\"N1\"><title>开播</title></programme>\n</tv>\n";
  ASSERT_TRUE(replaceFileContents(keptGuide(), withNewChannel));
  refreshNowOnGuide();
  waitUntil([] { return nowOnGuide().index() != nullptr; }, 20000);
  const std::shared_ptr<const NowOnIndex> first = nowOnGuide().index();
  ASSERT_NE(first, nullptr);
  const long long added = appendRows({{0, g("新台"), "http://a/5", "t", ""}})[0];
  reloadList();
  settle();
  EXPECT_EQ(channelToolTip(added), QStringLiteral("无节目信息"));
  waitUntil([&] { return nowOnGuide().index() != first; }, 20000);
  EXPECT_EQ(channelToolTip(added), QString::fromStdString("正在播出：开播（" + clockAtPlus8(onStart_) + "-" +
                                                          clockAtPlus8(onStart_ + 1800) + "）"));
}

// A source whose playlist gave a tvg-id shows the channel it names, finds
// by it, and its tooltip tells that channel's programme.
TEST_F(GuideGui, ATvgIdNamesTheGridsChannel) {
  std::vector<SidecarRepository::KeyedExtras> extras(1);
  extras[0].id = ids_[3];
  extras[0].address = "http://a/4";
  extras[0].extras.info = "-1 tvg-id=\"CCTV1.cn\"";
  ASSERT_TRUE(sidecarStorePlaylistExtras(SourceStore(), "", extras));
  reloadList();
  settle();
  const int row = sourceGrid().rowOfId(ids_[3]);
  EXPECT_EQ(utf8FromGbk(sourceGrid().cellText(row, SourceGrid::kChannelColumn)), "CCTV-1");
  EXPECT_EQ(utf8FromGbk(sourceGrid().cellText(sourceGrid().rowOfId(ids_[2]), SourceGrid::kChannelColumn)), "本地台");
  ASSERT_TRUE(replaceFileContents(keptGuide(), guide_));
  refreshNowOnGuide();
  waitUntil([] { return nowOnGuide().index() != nullptr; }, 20000);
  EXPECT_EQ(channelToolTip(ids_[3]).left(5), QStringLiteral("正在播出："));

  // The export of standard names writes it.
  GridRowSource grid(sourceGrid());
  ChannelNameRowSource named(grid);
  std::vector<std::string> names;
  ASSERT_TRUE(named.forEachRow([&](const ExportRowView& row) { names.push_back(utf8FromGbk(std::string(row.name))); }));
  EXPECT_EQ(names, (std::vector<std::string>{"CCTV-1", "湖南卫视", "本地台", "CCTV-1"}));

  // 删除同频道重复地址 takes the channel the tvg-id names: a row of the
  // same address under another name is the same channel's.
  const long long again = appendRows({{0, g("中央一台"), "http://a/4", "t", ""}})[0];
  reloadList();
  settle();
  answerConfirm(true);
  deleteDuplicateChannelAddresses();
  settle();
  std::vector<long long> left;
  for (const StoredRow& r : storedRows()) left.push_back(r.id);
  EXPECT_EQ(left, (std::vector<long long>{ids_[0], ids_[1], ids_[2], again}));
}

}  // namespace
}  // namespace tivora::testing
