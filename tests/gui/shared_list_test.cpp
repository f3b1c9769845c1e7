// The program serving its checked list: switched on and off in the settings
// window, fetched over loopback, its address on the status strip.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest/QTest>
#include <fstream>

#include "app/commands.h"
#include "app_fixture.h"
#include "settings/settings_window.h"
#include "store/sidecar/check_history.h"
#include "store/sidecar/check_history_log.h"
#include "tests/net/served_store.h"
#include "tests/support/past_checks.h"
#include "uikit/status_line_widget.h"

namespace tivora::testing {
namespace {

// A loopback socket bound to a port the system chose; listening when asked,
// so the port stays taken until it closes.
struct BoundPort {
  // The zeroed sin_port asks the system for any free port, so getsockname has to follow bind to
  // learn which number was given. With listening false the socket only reserves the number, and
  // closing it leaves the port ready for the program to take.
  explicit BoundPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
    port = ntohs(a.sin_port);
  }
  ~BoundPort() { close(); }
  void close() {
    // Tests may close the port early and the destructor closes again. Setting fd to -1 makes that
    // second call do nothing, so a descriptor number reused in the meantime is not closed by
    // mistake.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  int port = 0;
};

// The body GET `path` gives on 127.0.0.1:port; empty when nobody answers.
std::string fetch(int port, const char* path) {
  const std::string reply = nettest::rawExchange(
      port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::size_t end = reply.find("\r\n\r\n");
  // A reply with another status also gives an empty body. A check that some row is missing would
  // then pass by itself, so callers pair it with a check for text that must be there.
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || end == std::string::npos) return {};
  return reply.substr(end + 4);
}

// Works the settings window the way a user would, with clicks and keys on widgets found by object
// name, and reads the result from the status strip.
class SharedListTest : public AppFixture {
 protected:
  // Opens the export page through its command and lets `act` work on it;
  // the window is closed with Escape afterwards.
  void onExportPage(const std::function<void(SettingsWindow*)>& act) {
    // The callback has to be in place before openSettingsWindow runs the window. The flag catches
    // a window that never came up, in which case act would be skipped and its checks with it.
    bool opened = false;
    whenModalOpens<SettingsWindow>([&](SettingsWindow* w) {
      opened = true;
      act(w);
      // The edits made by act are taken over through the save button, so the tests can look at the
      // server and the settings file as soon as this helper returns.
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("按钮_保存")), Qt::LeftButton);
    });
    openSettingsWindow(SettingsPage::ExportPage);
    EXPECT_TRUE(opened);
  }
  // Aims near the left edge, where the box itself is drawn, because a widget wider than its
  // caption may not react to a click in its middle.
  static void click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
  static void retype(QLineEdit* box, const QString& text) {
    box->setFocus();
    // Without the selection the typed characters would join the old text, so a new port would be
    // mixed with the digits of the old one.
    box->selectAll();
    QTest::keyClicks(box, text);
  }
  QString shownAddress() { return window_->statusLine()->permanentText(); }
};

TEST_F(SharedListTest, SwitchedOnInTheSettingsItServesTheValidRowsInTheChosenOrderUntilSwitchedOff) {
  ASSERT_EQ(start(), StartupResult::Ready);
  const std::vector<long long> ids = appendRows({{0, "A", "http://a/1", "2024-01-01", g("有效 120MS")},
                                                 {0, "B", "http://b/1", "2024-01-01", g("失效")},
                                                 {0, "A", "http://a/2", "2024-01-01", g("有效")},
                                                 {0, g("湖南"), "http://c/1", "2024-01-01", g("有效 宽:640 高:360")}});
  // The first A failed twice, the second played twice.
  CheckHistoryLog log(SourceStore());
  // Both A rows carry a 有效 text and a/1 has the earlier place in the store. The history recorded
  // here is what lets a/2 come before it later on.
  ASSERT_TRUE(testsupport::appendPastChecks(log, {{ids[0], "http://a/1", CheckOutcome::Invalid},
                                              {ids[2], "http://a/2", CheckOutcome::Valid}}));
  EXPECT_TRUE(shownAddress().isEmpty());

  BoundPort free(false);
  // Gives the port up before the program is told to listen on it; only its number is needed from
  // here on.
  free.close();
  onExportPage([&](SettingsWindow* w) {
    click(w->findChild<QCheckBox*>(QStringLiteral("选择框3")));
    retype(w->findChild<QLineEdit*>(QStringLiteral("编辑框6")), QString::number(free.port));
  });
  const QString url = QStringLiteral("http://127.0.0.1:%1/live.m3u").arg(free.port);
  EXPECT_EQ(shownAddress(), QStringLiteral("共享列表: ") + url);
  const std::string m3u = fetch(free.port, "/live.m3u");
  // Searching backwards from position 0 can match at the very start only, so this checks a prefix.
  // It also proves that the fetch succeeded, which the check for the missing b/1 relies on.
  EXPECT_EQ(m3u.rfind("#EXTM3U", 0), 0u) << m3u;
  // The name was stored as GBK through g() and is looked for here as UTF-8, so a match shows that
  // the list is converted on its way out.
  EXPECT_NE(m3u.find(",湖南\nhttp://c/1\n"), std::string::npos) << m3u;
  EXPECT_EQ(m3u.find("http://b/1"), std::string::npos) << m3u;
  // The store's order while best first is off.
  EXPECT_LT(m3u.find("http://a/1"), m3u.find("http://a/2")) << m3u;
  // The row marked 失效 is left out of the plain list but still reachable with all=1, so it was
  // filtered and not lost.
  EXPECT_NE(fetch(free.port, "/live.m3u?all=1").find("http://b/1"), std::string::npos);
  EXPECT_TRUE(takeMessages().empty());

  // Best first with the export's separator: the server restarts on the same port.
  onExportPage([&](SettingsWindow* w) {
    retype(w->findChild<QLineEdit*>(QStringLiteral("编辑框1")), QStringLiteral("|"));
    click(w->findChild<QCheckBox*>(QStringLiteral("选择框2")));
  });
  EXPECT_EQ(shownAddress(), QStringLiteral("共享列表: ") + url);
  const std::string text = fetch(free.port, "/live.txt");
  // One string covers three things: the separator between name and address, the CRLF line ends,
  // and a/2 standing directly before a/1.
  EXPECT_NE(text.find("A|http://a/2\r\nA|http://a/1\r\n"), std::string::npos) << text;
  // A limit per name implies best first, with the best-first box off.
  onExportPage([&](SettingsWindow* w) {
    // A click toggles, and the page comes up with the saved state, so this second click on 选择框2
    // turns best first off again.
    click(w->findChild<QCheckBox*>(QStringLiteral("选择框2")));
    auto* perName = w->findChild<QSpinBox*>(QStringLiteral("调节框2"));
    perName->setFocus();
    QTest::keyClick(perName, Qt::Key_Up);
  });
  const std::string one = fetch(free.port, "/live.m3u");
  // One step up limits each name to one row. Of the two A rows a/2 stays, although a/1 comes first
  // in the store, and c/1 stays as the single row of its name.
  EXPECT_NE(one.find("http://a/2"), std::string::npos) << one;
  EXPECT_EQ(one.find("http://a/1"), std::string::npos) << one;
  EXPECT_NE(one.find("http://c/1"), std::string::npos) << one;

  onExportPage([&](SettingsWindow* w) { click(w->findChild<QCheckBox*>(QStringLiteral("选择框3"))); });
  EXPECT_TRUE(shownAddress().isEmpty());
  // Uses the raw exchange because fetch gives an empty string for an error reply too, and could
  // not tell a server that refuses from one that is gone.
  EXPECT_EQ(nettest::rawExchange(free.port, "GET /live.m3u HTTP/1.1\r\nHost: x\r\n\r\n", 1.0), "");
  EXPECT_EQ(readSettingsFile(files_.settingsPath).shareList, 0);
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(SharedListTest, APortInUseIsSaidAndNoAddressIsShownWhileTheSettingStays) {
  ASSERT_EQ(start(), StartupResult::Ready);
  // This socket really listens, so the program's own attempt on the same port has to fail for as
  // long as the test runs.
  BoundPort taken(true);
  onExportPage([&](SettingsWindow* w) {
    click(w->findChild<QCheckBox*>(QStringLiteral("选择框3")));
    retype(w->findChild<QLineEdit*>(QStringLiteral("编辑框6")), QString::number(taken.port));
  });
  const std::vector<std::string> messages = takeMessages();
  // Stops the test here when there is no message, since the next lines read messages[0].
  ASSERT_EQ(messages.size(), 1u);
  // Messages are GBK, so the text looked for goes through g() and the failure output is turned
  // back to UTF-8. The address below is plain ASCII and needs neither.
  EXPECT_NE(messages[0].find(g("端口已被占用")), std::string::npos) << utf8FromGbk(messages[0]);
  EXPECT_NE(messages[0].find("127.0.0.1:" + std::to_string(taken.port)), std::string::npos) << utf8FromGbk(messages[0]);
  EXPECT_TRUE(shownAddress().isEmpty());
  EXPECT_FALSE(context_->sharedList.running());
  const Settings stored = readSettingsFile(files_.settingsPath);
  EXPECT_EQ(stored.shareList, 1);
  EXPECT_EQ(stored.sharePort, taken.port);
  // Closing the window again with nothing changed asks nothing more.
  onExportPage([](SettingsWindow*) {});
  EXPECT_TRUE(takeMessages().empty());
}

TEST_F(SharedListTest, SwitchedOnInPzIniItServesFromStartUpThroughACompactionUntilShutdown) {
  BoundPort free(false);
  free.close();
  // Has to be written before start(), which reads it. The stream is a temporary, so the file is
  // flushed and closed by the end of this statement.
  std::ofstream(files_.settingsPath, std::ios::binary)
      << g("[导出设置]\n共享列表=1\n共享端口=") << free.port << "\n";
  ASSERT_EQ(start(), StartupResult::Ready);
  // Added after the server came up, so finding the row in the fetch shows that the list is not a
  // copy taken at start-up.
  appendRows({{0, "A", "http://a/1", "2024-01-01", g("有效")}});
  EXPECT_EQ(shownAddress(), QStringLiteral("共享列表: http://127.0.0.1:%1/live.m3u").arg(free.port));
  EXPECT_NE(fetch(free.port, "/live.m3u").find("http://a/1"), std::string::npos);
  // It pauses while the store file is rewritten, and serves again after.
  answerConfirm(true);
  compactDatabase();
  EXPECT_NE(takeStatusTexts().back().find(g("数据库压缩完毕")), std::string::npos);
  EXPECT_EQ(shownAddress(), QStringLiteral("共享列表: http://127.0.0.1:%1/live.m3u").arg(free.port));
  EXPECT_NE(fetch(free.port, "/live.m3u").find("http://a/1"), std::string::npos);
  EXPECT_TRUE(onMainWindowDestroying());
  EXPECT_FALSE(context_->sharedList.running());
  EXPECT_EQ(nettest::rawExchange(free.port, "GET /live.m3u HTTP/1.1\r\nHost: x\r\n\r\n", 1.0), "");
}

TEST_F(SharedListTest, AStartUpThatCannotListenSaysWhyOnTheStatusLine) {
  // This address belongs to a range reserved for documentation and is not one of the machine's
  // own, so listening on it fails whatever the port. No port is given, and the message shows 8080
  // in its place.
  std::ofstream(files_.settingsPath, std::ios::binary) << g("[导出设置]\n共享列表=1\n共享地址=203.0.113.7\n");
  ASSERT_EQ(start(), StartupResult::Ready);
  EXPECT_TRUE(shownAddress().isEmpty());
  EXPECT_NE(window_->statusLine()->text().indexOf(QStringLiteral("共享列表无法在 203.0.113.7:8080 上启动")), -1)
      << window_->statusLine()->text().toStdString();
  // At start-up the failure goes to the status line alone, while the same kind of failure after
  // saving the settings brings up a message.
  EXPECT_TRUE(takeMessages().empty());
}

}  // namespace
}  // namespace tivora::testing
