// The desktop notice at the end of a long check: quiet without a session
// bus, and a real Notify call on a bus of the test's own, answered by a
// stand-in notification service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtTest/QTest>
#include <cstdio>

#include "app/desktop_notice.h"

namespace tivora::testing {

// Checks which finished checks earn a desktop notice and that a notice reaches the service that
// shows it. The rule is a plain function of duration and whether the user is watching. For the
// delivery a private dbus-daemon is started and its address read from a pipe; one connection to it
// exports this object under the standard notification name, and the other is handed to
// notifyDesktop. The object records what it is sent, and the test reads that after running the
// event loop.
class StandInNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList summaries, bodies;

 public slots:
  // Qt finds the slot by name and argument types, so the unused arguments have to stay in the
  // signature.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    summaries << app + ": " + summary;
    bodies << body;
    return 1;
  }
};

namespace {

TEST(DesktopNotice, WithoutASessionBusItFailsQuietly) {
  // The tests run with DBUS_SESSION_BUS_ADDRESS=disabled:.
  EXPECT_FALSE(notifyDesktop(QStringLiteral("节目源检测完毕"), QStringLiteral("共检测 3 条")));
}

TEST(DesktopNotice, OnlyALongCheckTheUserIsNotWatchingGetsOne) {
  // The limit itself counts as long and one millisecond less does not; a user who is watching gets
  // no notice however long the check took.
  EXPECT_TRUE(checkEndDeservesNotice(kLongCheckMs, false));
  EXPECT_FALSE(checkEndDeservesNotice(kLongCheckMs, true));
  EXPECT_FALSE(checkEndDeservesNotice(kLongCheckMs - 1, false));
}

TEST(DesktopNotice, ReachesTheNotificationServiceOfTheSessionBus) {
  // A session bus of the test's own.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child's standard output becomes the pipe, where the daemon prints its address. If the
  // program cannot be started the child exits, the pipe ends, and the address stays empty.
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::dup2(out[1], 1);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string address;
  // Read up to the newline and not to the end of the pipe, which a running daemon keeps open.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  ::close(out[0]);
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start (scripts/setup installs dbus)";
  {
    // These handles live in an inner block because a connection stays in use until its last handle
    // is gone, and disconnectFromBus comes after the block.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("service"));
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("client"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(client.isConnected());
    StandInNotifications standIn;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn,
                                       QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is in place, so a caller that finds the service also
    // finds the object.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    EXPECT_TRUE(notifyDesktop(QStringLiteral("节目源检测完毕"), QStringLiteral("共检测 3 条，耗时 75 秒"), client));
    // The slot runs on this thread, so events must be processed for the call to arrive; the wait
    // ends after about 5 seconds (500 times 10 ms).
    for (int i = 0; i < 500 && standIn.summaries.isEmpty(); ++i) QTest::qWait(10);
    ASSERT_EQ(standIn.summaries.size(), 1);
    EXPECT_EQ(standIn.summaries[0], QStringLiteral("Tivora: 节目源检测完毕"));
    EXPECT_EQ(standIn.bodies[0], QStringLiteral("共检测 3 条，耗时 75 秒"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("service"));
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace tivora::testing

#include "desktop_notice_test.moc"
