// The program's 定时维护: switched on in its settings page with real input,
// it updates and checks at once, shows the next run on the status strip,
// keeps only the share token's hash in a pz.ini of the user's alone, and
// after a restart goes on from the last run instead of running again at
// once.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest/QTest>
#include <fstream>

#include "app/commands.h"
#include "app_fixture.h"
#include "common/file_places.h"
#include "common/token_hash.h"
#include "settings/settings_window.h"
#include "store/sidecar/sidecar_repository.h"
#include "tests/net/served_store.h"
#include "uikit/status_line_widget.h"

namespace tivora::testing {
namespace {

// Drives the settings window with real clicks and keys, then reads the outcome from where it
// lands: the ini file, the sidecar's run records, the status strip and raw HTTP replies on the
// shared port.
class MaintenanceTest : public AppFixture {
 protected:
  // The handler is registered before the window opens, so it can act on the live window and then
  // press the save button. Whatever the caller checks afterwards is therefore saved state. The
  // opened flag fails the test if the window never appears, since the expectations inside act
  // would otherwise be skipped silently.
  void onMaintenancePage(const std::function<void(SettingsWindow*)>& act) {
    bool opened = false;
    whenModalOpens<SettingsWindow>([&](SettingsWindow* w) {
      opened = true;
      act(w);
      QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("按钮_保存")), Qt::LeftButton);
    });
    openSettingsWindow(SettingsPage::MaintenancePage);
    EXPECT_TRUE(opened);
  }
  // Ctrl+A first, so the typed digits replace the old number instead of being added to it. The
  // text check allows for the box's suffix. The value check compares decimal strings, so text must
  // be a plain number within the box's range and without leading zeros.
  static void retypeNumber(QSpinBox* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    EXPECT_EQ(box->text(), text + box->suffix());
    EXPECT_EQ(QString::number(box->value()), text);
  }
  // Opens the sidecar afresh and read-only on each call, so a polling caller sees what is stored
  // by then. A sidecar that cannot be opened gives an empty list, the same as one without runs.
  std::vector<SidecarRepository::MaintenanceRun> keptRuns() {
    std::unique_ptr<SidecarRepository> sidecar;
    std::vector<SidecarRepository::MaintenanceRun> runs;
    if (SidecarRepository::open(sidecarPathFor(files_.storePath), SidecarRepository::OpenMode::ReadOnly, &sidecar) &&
        sidecar) {
      sidecar->loadMaintenanceRuns(&runs);
    }
    return runs;
  }
  // End time in milliseconds of the first "check" run on record, or 0 if there is none. Waiting
  // loops use the 0 as "not finished yet".
  long long checkEnded() {
    for (const auto& run : keptRuns()) {
      if (run.kind == "check") return run.endedMs;
    }
    return 0;
  }
  QString strip() { return window_->statusLine()->permanentText(); }
  std::string iniBytes() {
    std::string bytes;
    readWholeFile(files_.settingsPath, bytes);
    return bytes;
  }
  // A port the system chose, free again.
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port is 0 and bind lets the system pick the port; getsockname then reads back
    // which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  // The request must end with the line break of its last header, because Host, Connection and the
  // closing blank line are appended to it.
  static int statusOf(int port, const std::string& request) {
    const std::string reply = nettest::rawExchange(port, request + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // "HTTP/1.1 " takes 9 characters, so the code starts at offset 9: "HTTP/1.1 401 ..." gives
    // 401, as atoi stops at the space. A reply too short to hold a code gives 0, which no test
    // expects.
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
  }
  // Simulates quitting and launching again over the same files. The window goes first, then the
  // context, and a new context is built before start() so that nothing held in the old one carries
  // over.
  void restart() {
    window_.reset();
    onMainWindowDestroying();
    context_.reset();
    context_ = std::make_unique<AppContext>();
    ASSERT_EQ(start(), StartupResult::Ready);
  }
};

TEST_F(MaintenanceTest, SwitchedOnInItsPageItChecksAtOnceAndAfterARestartWaitsForItsTime) {
  ASSERT_EQ(start(), StartupResult::Ready);
  // Loopback addresses on port 1, where no stream is expected to answer, so the check needs no
  // outside network and both rows should end with the failed verdict.
  appendRows({{0, "A", "http://127.0.0.1:1/a", "2027-01-01", ""}, {0, "B", "http://127.0.0.1:1/b", "2027-01-01", ""}});
  EXPECT_TRUE(strip().isEmpty());
  onMaintenancePage([&](SettingsWindow* w) {
    auto* on = w->findChild<QCheckBox*>(QStringLiteral("选择框6"));
    // The click is placed 6 pixels from the left edge, on the tick mark. The default position is
    // the widget's centre, which in a wide check box can lie outside the part that reacts.
    QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(6, on->height() / 2));
    auto* every = w->findChild<QSpinBox*>(QStringLiteral("调节框14"));
    retypeNumber(every, QStringLiteral("90"));
    // Tab moves the focus away, which makes the spin box finish its editing before the save click.
    QTest::keyClick(every, Qt::Key_Tab);
    auto* range = w->findChild<QComboBox*>(QStringLiteral("组合框1"));
    range->setFocus();
    // Home picks the first entry, expected below to be AllRows.
    QTest::keyClick(range, Qt::Key_Home);
    auto* token = w->findChild<QLineEdit*>(QStringLiteral("编辑框8"));
    token->setFocus();
    QTest::keyClicks(token, QStringLiteral("tok-9"));
  });
  const Settings stored = readSettingsFile(files_.settingsPath);
  EXPECT_EQ(stored.maintenanceOn, 1);
  // The message after << is evaluated only on failure; it then prints the whole ini converted to
  // UTF-8.
  EXPECT_EQ(stored.maintenanceCheckMinutes, 90) << [&] {
    std::string bytes;
    readWholeFile(files_.settingsPath, bytes);
    return utf8FromGbk(bytes);
  }();
  EXPECT_EQ(stored.maintenanceCheckRange, static_cast<int>(MaintenanceRange::AllRows));
  // Kept as its salted hash only.
  EXPECT_TRUE(looksLikeTokenHash(stored.shareToken)) << stored.shareToken;
  EXPECT_TRUE(tokenMatchesHash("tok-9", stored.shareToken));
  EXPECT_EQ(iniBytes().find("tok-9"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(files_.settingsPath.c_str(), &st), 0);
  // 077 masks the group and other permission bits, so any access beyond the owner's makes this
  // non-zero.
  EXPECT_EQ(st.st_mode & 077, 0u) << "pz.ini holds the token";
  EXPECT_EQ(window_->statusLine()->permanentText().indexOf(QStringLiteral("tok-9")), -1);

  // Never run before: the update and the check run at once.
  waitUntil([&] { return checkEnded() > 0; }, 25000);
  // The reference for the rest of the test: the restart must leave this time unchanged, and the
  // next run is computed from it.
  const long long ended = checkEnded();
  ASSERT_GT(ended, 0);
  for (const StoredRow& row : storedRows()) EXPECT_EQ(row.verdict, g("失效")) << row.address;
  // The strip may follow the stored run a little later, so it gets a wait of its own.
  waitUntil([&] { return strip().startsWith(QStringLiteral("下次维护: ")); }, 5000);
  EXPECT_TRUE(strip().startsWith(QStringLiteral("下次维护: "))) << strip().toStdString();
  EXPECT_EQ(context_->maintenance.nextRunMs() >= ended, true);

  // Restarted, it waits for the check's time: an hour and a half after the last.
  restart();
  EXPECT_TRUE(context_->maintenance.started());
  // Gives a wrongly scheduled immediate check the chance to show itself before the stored time is
  // compared.
  settle();
  EXPECT_EQ(checkEnded(), ended);
  const std::string status = context_->maintenance.statusJson();
  // 90 minutes is 90 * 60,000 = 5,400,000 ms after the stored end, not after the restart.
  EXPECT_NE(status.find("\"next_ms\":" + std::to_string(ended + 90 * 60'000LL)), std::string::npos) << status;
  // The same interval in seconds is 90 * 60 = 5400. The run count is 0 although a finished run is
  // on record, so it starts anew with the program.
  EXPECT_NE(status.find("\"check\":{\"every_s\":5400,\"runs\":0"), std::string::npos) << status;

  // Switched off, nothing is scheduled and the strip says nothing of it.
  onMaintenancePage([&](SettingsWindow* w) {
    auto* on = w->findChild<QCheckBox*>(QStringLiteral("选择框6"));
    // The click toggles, so this switches maintenance off only because the page opens with the
    // saved "on" state.
    QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(6, on->height() / 2));
  });
  EXPECT_FALSE(context_->maintenance.started());
  EXPECT_TRUE(strip().isEmpty()) << strip().toStdString();
  EXPECT_EQ(readSettingsFile(files_.settingsPath).maintenanceOn, 0);
}

TEST_F(MaintenanceTest, APlainTokenOfAnOlderPzIniGuardsAndIsRewrittenAsItsHash) {
  const int port = freePort();
  // The stream is a temporary, closed at the end of this statement, so the ini is complete on disk
  // before start() reads it.
  std::ofstream(files_.settingsPath, std::ios::binary)
      << g("[导出设置]\n共享列表=1\n共享口令=abc-1\n共享端口=") << port << "\n";
  ASSERT_EQ(start(), StartupResult::Ready);
  appendRows({{0, "A", "http://a/1", "2027-01-01", g("有效")}});
  // Rewritten at start: the hash of the same token, no clear text left.
  const std::string stored = readSettingsFile(files_.settingsPath).shareToken;
  EXPECT_TRUE(looksLikeTokenHash(stored)) << stored;
  EXPECT_TRUE(tokenMatchesHash("abc-1", stored));
  EXPECT_EQ(iniBytes().find("abc-1"), std::string::npos);
  // The rewrite must replace the token alone and keep the other settings, here the port.
  EXPECT_EQ(readSettingsFile(files_.settingsPath).sharePort, port);
  // Without a token or with a wrong one the answer is 401; the right one is accepted both as a
  // query parameter and as a Bearer header.
  EXPECT_EQ(statusOf(port, "GET /live.m3u HTTP/1.1\r\n"), 401);
  EXPECT_EQ(statusOf(port, "GET /live.m3u?token=abc-2 HTTP/1.1\r\n"), 401);
  EXPECT_EQ(statusOf(port, "GET /live.m3u?token=abc-1 HTTP/1.1\r\n"), 200);
  EXPECT_EQ(statusOf(port, "GET /live.txt HTTP/1.1\r\nAuthorization: Bearer abc-1\r\n"), 200);
  EXPECT_EQ(strip(), QStringLiteral("共享列表: http://127.0.0.1:%1/live.m3u").arg(port));
  // Restarted from the rewritten file, it guards the same.
  restart();
  // Compared as a string: a stored hash must not be hashed once more at start, or "abc-1" would
  // stop matching.
  EXPECT_EQ(readSettingsFile(files_.settingsPath).shareToken, stored);
  EXPECT_EQ(statusOf(port, "GET /live.m3u?token=abc-1 HTTP/1.1\r\n"), 200);
  EXPECT_EQ(statusOf(port, "GET /live.m3u?token=abc-2 HTTP/1.1\r\n"), 401);
}

TEST_F(MaintenanceTest, TheTokenIsSetKeptAndClearedInItsPage) {
  const int port = freePort();
  std::ofstream(files_.settingsPath, std::ios::binary)
      << g("[导出设置]\n共享列表=1\n共享端口=") << port << "\n";
  ASSERT_EQ(start(), StartupResult::Ready);
  appendRows({{0, "A", "http://a/1", "2027-01-01", g("有效")}});
  // With no token set the list is open to everyone, the state that clearing must bring back at the
  // end.
  EXPECT_EQ(statusOf(port, "GET /live.m3u HTTP/1.1\r\n"), 200);
  onMaintenancePage([&](SettingsWindow* w) {
    auto* token = w->findChild<QLineEdit*>(QStringLiteral("编辑框8"));
    EXPECT_TRUE(token->placeholderText().isEmpty());
    EXPECT_FALSE(w->findChild<QCheckBox*>(QStringLiteral("选择框7"))->isEnabled()) << "nothing to clear";
    token->setFocus();
    QTest::keyClicks(token, QStringLiteral("tok-9"));
  });
  const std::string stored = readSettingsFile(files_.settingsPath).shareToken;
  EXPECT_TRUE(tokenMatchesHash("tok-9", stored)) << stored;
  EXPECT_EQ(iniBytes().find("tok-9"), std::string::npos);
  // The new token counts as soon as the page is saved, on the same port and without a restart.
  EXPECT_EQ(statusOf(port, "GET /live.m3u?token=tok-9 HTTP/1.1\r\n"), 200);
  EXPECT_EQ(statusOf(port, "GET /live.m3u?token=tok-8 HTTP/1.1\r\n"), 401);
  EXPECT_EQ(statusOf(port, "GET /live.m3u HTTP/1.1\r\n"), 401);
  EXPECT_EQ(strip().indexOf(QStringLiteral("tok-9")), -1);

  // Opened again, the box shows nothing; left empty, the token stays; a
  // token with a character players cannot carry keeps the old one.
  for (const QString& typed : {QString(), QStringLiteral("tok 10")}) {
    onMaintenancePage([&](SettingsWindow* w) {
      auto* token = w->findChild<QLineEdit*>(QStringLiteral("编辑框8"));
      EXPECT_TRUE(token->text().isEmpty());
      EXPECT_EQ(token->placeholderText(), QStringLiteral("已设置，留空则不变"));
      token->setFocus();
      // Empty text sends no keys, so the first round leaves the box untouched; the second types a
      // token with a space in it.
      QTest::keyClicks(token, typed);
    });
    // Equality with the earlier string shows that the hash was left alone, not made again from the
    // same token.
    EXPECT_EQ(readSettingsFile(files_.settingsPath).shareToken, stored) << typed.toStdString();
    EXPECT_EQ(statusOf(port, "GET /live.m3u?token=tok-9 HTTP/1.1\r\n"), 200);
  }

  // Cleared with its box: anyone on the address reads again.
  onMaintenancePage([&](SettingsWindow* w) {
    auto* clear = w->findChild<QCheckBox*>(QStringLiteral("选择框7"));
    EXPECT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton, {}, QPoint(6, clear->height() / 2));
  });
  EXPECT_TRUE(readSettingsFile(files_.settingsPath).shareToken.empty());
  EXPECT_EQ(statusOf(port, "GET /live.m3u HTTP/1.1\r\n"), 200);
}

}  // namespace
}  // namespace tivora::testing
