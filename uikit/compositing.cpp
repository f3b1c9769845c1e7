/*
 * Answers whether transparency will be visible: outside X11 at once, on X11 by asking the server
 * who owns the compositor selection named after the display's screen. A missing connection or a
 * failed reply counts as no, which makes MenuPanel draw itself opaque.
 */
#include "uikit/compositing.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

namespace tivora::kit {

QString compositorSelection(int screen) { return QStringLiteral("_NET_WM_CM_S%1").arg(screen); }

int displayScreen(const QString& display) {
  const int colon = display.lastIndexOf(QLatin1Char(':'));
  const int dot = display.lastIndexOf(QLatin1Char('.'));
  // A dot before the colon belongs to the host name: "box.lan:0" gives 0, while "box.lan:0.1"
  // gives 1.
  if (colon < 0 || dot < colon) return 0;
  bool ok = false;
  const int screen = display.mid(dot + 1).toInt(&ok);
  return ok && screen >= 0 ? screen : 0;
}

bool translucentWindowsShown() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  const QByteArray name = compositorSelection(displayScreen(qEnvironmentVariable("DISPLAY"))).toLatin1();
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
  if (atom == nullptr) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_NONE;
  // The caller owns xcb replies and releases them with free(), which accepts the null of a failed
  // request.
  std::free(owner);
  std::free(atom);
  return owned;
}

}  // namespace tivora::kit
