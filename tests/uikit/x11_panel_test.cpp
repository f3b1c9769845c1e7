// Popup panels on a real X server without a compositor (run under Xvfb):
// the panel is opaque, so no pixel of its window is black.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>

#include "uikit/compositing.h"
#include "uikit/kit_style.h"
#include "uikit/popup_menu.h"

namespace tivora::kit {
namespace {

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Claims the compositor selection for a window of our own, as a compositing
// manager would, until destroyed.
class CompositorClaim {
 public:
  CompositorClaim() {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const QByteArray name = compositorSelection(0).toLatin1();
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    xcb_set_selection_owner(c, window_, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(c);
  }
  ~CompositorClaim() {
    xcb_destroy_window(connection(), window_);
    xcb_flush(connection());
  }

 private:
  xcb_window_t window_ = 0;
};

TEST(Compositing, TheDisplaysScreenNamesTheSelection) {
  EXPECT_EQ(displayScreen(":0"), 0);
  EXPECT_EQ(displayScreen(":99.1"), 1);
  EXPECT_EQ(displayScreen("host.example:0.2"), 2);
  EXPECT_EQ(displayScreen(""), 0);
  EXPECT_EQ(compositorSelection(1), QStringLiteral("_NET_WM_CM_S1"));
}

TEST(Compositing, AnOwnerOfTheSelectionIsWhatCounts) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  EXPECT_FALSE(translucentWindowsShown());
  {
    CompositorClaim claim;
    EXPECT_TRUE(translucentWindowsShown());
  }
  EXPECT_FALSE(translucentWindowsShown());
}

struct SeenPanel {
  bool opaque = false;
  QRect geometry;
  QImage screen;  // the screen's pixels under the panel's window
};

SeenPanel openAndLook(PopupMenu& menu) {
  SeenPanel seen;
  QTimer::singleShot(0, [&seen] {
    auto* panel = qobject_cast<MenuPanel*>(QApplication::activePopupWidget());
    if (panel == nullptr) return;
    QTest::qWait(300);  // mapped and painted
    seen.opaque = panel->opaque();
    seen.geometry = panel->frameGeometry();
    seen.screen = QGuiApplication::primaryScreen()->grabWindow(0, seen.geometry.x(), seen.geometry.y(),
                                                               seen.geometry.width(), seen.geometry.height())
                      .toImage();
    panel->close();
  });
  menu.popup(QPoint(200, 150));
  return seen;
}

bool black(const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == 0; }

TEST(X11Panels, WithoutACompositorThePanelIsOpaqueAndKeepsItsSizeAndPlace) {
  QWidget backdrop;  // a light window under the menu, as the main window is
  backdrop.setStyleSheet(QStringLiteral("background: #e0e8f0"));
  backdrop.setGeometry(100, 100, 500, 400);
  backdrop.show();
  QTest::qWait(200);

  PopupMenu menu;
  menu.addItem(QStringLiteral("导入节目源"));
  menu.addSeparator();
  menu.addItem(QStringLiteral("导出全部节目源(Kavo格式)"));
  const QSize panelSize = menu.panelSize(QFontMetrics(defaultFont()));

  const SeenPanel plain = openAndLook(menu);
  EXPECT_TRUE(plain.opaque);
  EXPECT_EQ(plain.geometry, QRect(QPoint(200, 150), panelSize));
  ASSERT_EQ(plain.screen.size(), panelSize);
  const int right = panelSize.width() - 1, bottom = panelSize.height() - 1;
  for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
    EXPECT_FALSE(black(plain.screen, corner.x(), corner.y())) << corner.x() << "," << corner.y();
  }

  // With the selection claimed but nothing really compositing, the
  // translucent look is chosen and its corners come out black: the fault the
  // check above guards against.
  CompositorClaim claim;
  const SeenPanel translucent = openAndLook(menu);
  EXPECT_FALSE(translucent.opaque);
  EXPECT_EQ(translucent.geometry, QRect(QPoint(200, 150) - QPoint(MenuPanel::kShadow, MenuPanel::kShadow),
                                        panelSize + QSize(2 * MenuPanel::kShadow, 2 * MenuPanel::kShadow)));
  ASSERT_FALSE(translucent.screen.isNull());
  EXPECT_TRUE(black(translucent.screen, 0, 0));
}

}  // namespace
}  // namespace tivora::kit
