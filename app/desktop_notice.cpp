/*
 * Announces the end of a long check on the desktop: noticeCheckEnd drops short checks on the
 * calling thread, then moves to the UI thread to look at the windows and send the D-Bus message.
 */
#include "app/desktop_notice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "common/ui_dispatch.h"

namespace tivora {

bool notifyDesktop(const QString& summary, const QString& body, QDBusConnection bus) {
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("Notify"));
  // The order and the types must match the arguments of Notify: 0u (unsigned) replaces no earlier
  // notice, and -1 leaves the display time to the service.
  call << QStringLiteral("Tivora") << 0u << QStringLiteral("tivora") << summary << body << QStringList()
       << QVariantMap() << -1;
  // Sent without waiting: a desktop without the service answers with an
  // error nobody needs to read.
  return bus.send(call);
}

bool checkEndDeservesNotice(long long elapsedMs, bool windowActive) {
  return elapsedMs >= kLongCheckMs && !windowActive;
}

void noticeCheckEnd(long long elapsedMs, int count) {
  if (elapsedMs < kLongCheckMs) return;
  postToUi([elapsedMs, count] {
    // The active window is looked up when the task runs, so a user who has come back by then gets
    // no notice.
    if (!checkEndDeservesNotice(elapsedMs, QApplication::activeWindow() != nullptr)) return;
    notifyDesktop(QStringLiteral("节目源检测完毕"),
                  QStringLiteral("共检测 %1 条，耗时 %2 秒").arg(count).arg(elapsedMs / 1000));
  });
}

}  // namespace tivora
