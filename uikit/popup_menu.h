// The kit's popup menus: a menu object holding items, shown modally at the
// mouse pointer as a rounded translucent panel with a soft shadow and a
// tinted strip down its left side; where the desktop cannot show
// translucent windows, as an opaque square panel with a thin border.
//
// Geometry (pixels): 8 of padding above and below; command items and
// sub-menu links 22 high, separators 3; width = widest item text + 50, + 15
// when the menu holds a sub-menu link. Opens at the pointer, to the left of
// it when it would pass the work area's right edge, above it when it would
// pass the bottom edge.
//
// UI thread only. A PopupMenu must outlive every popup() call showing it or
// linking to it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QFontMetrics;

namespace tivora::kit {

class PopupMenu;

struct MenuItem {
  enum class Kind { Command, Separator, SubMenu };
  Kind kind = Kind::Command;
  QString text;
  std::function<void()> routine;   // Command: may be empty (does nothing)
  PopupMenu* subMenu = nullptr;    // SubMenu: not owned
};

class PopupMenu {
 public:
  void clear() { items_.clear(); }
  void addItem(const QString& text, std::function<void()> routine = {});
  void addSeparator();
  void addSubMenu(const QString& text, PopupMenu* subMenu);
  const std::vector<MenuItem>& items() const { return items_; }
  bool isEmpty() const { return items_.empty(); }

  // The panel's size under `metrics`.
  QSize panelSize(const QFontMetrics& metrics) const;

  // Shows the menu with its top-left corner at `globalPos` (placement rules
  // above) and returns when it has closed: after a choice, Escape, or a
  // click elsewhere. A chosen routine runs after the menu has gone. An empty
  // menu shows nothing.
  void popup(const QPoint& globalPos);

 private:
  std::vector<MenuItem> items_;
};

// Where a panel of `size` opens for a pointer at `pointer` in `workArea`.
QPoint menuPosition(const QPoint& pointer, const QSize& size, const QRect& workArea);

// Vertical extent of item `index` inside a panel (top and height).
struct ItemBand {
  int top = 0;
  int height = 0;
};
ItemBand itemBand(const std::vector<MenuItem>& items, std::size_t index);

class MenuSession;

// The on-screen panel of one open menu (one per open level).
class MenuPanel : public QWidget {
  Q_OBJECT
 public:
  MenuPanel(const PopupMenu& menu, MenuSession& session, MenuPanel* parentPanel);

  // Places the panel for a pointer at `globalPos`.
  void openAt(const QPoint& globalPos);

  QStringList itemTexts() const;
  const PopupMenu& menu() const { return menu_; }
  // Acts as if the user chose (or, for a link, entered) item `index`.
  void activate(int index);
  MenuPanel* openChild() const { return child_; }

  static constexpr int kShadow = 10;
  // The transparent margin around the panel for its shadow: kShadow, or 0
  // when the panel is drawn opaque.
  int margin() const { return margin_; }
  bool opaque() const { return opaque_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int itemAt(const QPoint& pos) const;
  void setHover(int index);
  void stepHover(int direction);
  void openChildFor(int index);
  void closeChild();

  const PopupMenu& menu_;
  MenuSession& session_;
  MenuPanel* parentPanel_;
  MenuPanel* child_ = nullptr;
  QSize panel_;
  int margin_ = kShadow;
  bool opaque_ = false;
  int hover_ = -1;
};

}  // namespace tivora::kit
