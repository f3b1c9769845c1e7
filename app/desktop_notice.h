// A desktop notification (freedesktop notifications over the session bus)
// for the end of a long check the user is not watching.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace tivora {

// A check that took this long is worth a notice when it ends.
constexpr long long kLongCheckMs = 60'000;

// Sends the notice over `bus` (the session bus unless a test gives its
// own); false, quietly, when there is no bus or it could not be sent
// (nothing waits for the answer).
bool notifyDesktop(const QString& summary, const QString& body,
                   QDBusConnection bus = QDBusConnection::sessionBus());

// Whether a check that took `elapsedMs` and ended while the main window
// was `windowActive` gets a notice.
bool checkEndDeservesNotice(long long elapsedMs, bool windowActive);

// From any thread: after a check of `count` rows that took `elapsedMs`,
// sends the notice on the UI thread when no window of the program is
// active there.
void noticeCheckEnd(long long elapsedMs, int count);

}  // namespace tivora
