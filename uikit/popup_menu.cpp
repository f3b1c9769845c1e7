/*
 * Runs a menu as a modal loop over a chain of popup windows. PopupMenu::popup() creates the top
 * MenuPanel and blocks in the session's event loop, while the mouse and key handlers move the
 * highlight, open or close one child per panel and lead to activate(). Choosing a command stores
 * its routine in the shared MenuSession and closes the top panel; hideEvent() then takes the
 * children down and quits the loop, and popup() runs the routine last. Painting, hit testing and
 * child placement share itemBand(), so they agree on where an item lies.
 */
#include "uikit/popup_menu.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <algorithm>

#include "uikit/compositing.h"
#include "uikit/kit_style.h"

namespace tivora::kit {

namespace {
constexpr int kPadding = 8;
constexpr int kItemHeight = 22;
constexpr int kSeparatorHeight = 3;
constexpr int kStripWidth = 24;
constexpr int kTextLeft = 33;
constexpr int kInset = 8;
constexpr int kPanelAlpha = 234;

int bandHeight(const MenuItem& item) {
  return item.kind == MenuItem::Kind::Separator ? kSeparatorHeight : kItemHeight;
}

QRect workAreaAt(const QPoint& globalPos) {
  QScreen* screen = QGuiApplication::screenAt(globalPos);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // With no screen at all the area is made so large that menus simply stay at the pointer.
  return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
}
}  // namespace

// One modal showing of a menu and its sub-menus.
class MenuSession {
 public:
  QEventLoop loop;
  // A copy of the chosen item's routine, so it can run even if it rebuilds the menu it came from.
  // It stays empty when the menu is dismissed.
  std::function<void()> chosen;
  // Becomes null by itself once the panel is deleted, so it is tested before each use.
  QPointer<MenuPanel> top;
};

void PopupMenu::addItem(const QString& text, std::function<void()> routine) {
  items_.push_back(MenuItem{MenuItem::Kind::Command, text, std::move(routine), nullptr});
}

void PopupMenu::addSeparator() { items_.push_back(MenuItem{MenuItem::Kind::Separator, QString(), {}, nullptr}); }

void PopupMenu::addSubMenu(const QString& text, PopupMenu* subMenu) {
  items_.push_back(MenuItem{MenuItem::Kind::SubMenu, text, {}, subMenu});
}

// Two commands and a separator, the widest text 60 pixels, give 60 + 50 = 110 by 16 + 22 + 22 + 3
// = 63; were one of the two a sub-menu link, the width would be 125. Separators add height but do
// not count for the width.
QSize PopupMenu::panelSize(const QFontMetrics& metrics) const {
  int widest = 0;
  int height = 2 * kPadding;
  bool hasLink = false;
  for (const MenuItem& item : items_) {
    height += bandHeight(item);
    if (item.kind == MenuItem::Kind::Separator) continue;
    widest = std::max(widest, metrics.horizontalAdvance(item.text));
    if (item.kind == MenuItem::Kind::SubMenu) hasLink = true;
  }
  return QSize(widest + 50 + (hasLink ? 15 : 0), height);
}

// Up to 5 pixels may pass the right edge before the panel flips. In an area 1920 wide, a pointer
// at 1850 keeps a panel of width 75 in place, but one of width 120 moves to 1730. A panel flipped
// upwards overlaps the pointer by 5 pixels, which lie within its bottom padding and so on no item.
QPoint menuPosition(const QPoint& pointer, const QSize& size, const QRect& workArea) {
  QPoint pos = pointer;
  if (pointer.x() + size.width() - 5 > workArea.x() + workArea.width()) pos.setX(pointer.x() - size.width());
  if (pointer.y() + size.height() > workArea.y() + workArea.height()) pos.setY(pointer.y() - size.height() + 5);
  return pos;
}

// Sums the heights before the item: behind a command and a separator the third item starts at 8 +
// 22 + 3 = 33. An index past the end gives the bottom of the last item and height 0.
ItemBand itemBand(const std::vector<MenuItem>& items, std::size_t index) {
  int top = kPadding;
  for (std::size_t i = 0; i < index && i < items.size(); ++i) top += bandHeight(items[i]);
  return ItemBand{top, index < items.size() ? bandHeight(items[index]) : 0};
}

void PopupMenu::popup(const QPoint& globalPos) {
  if (items_.empty()) return;
  MenuSession session;
  auto* panel = new MenuPanel(*this, session, nullptr);
  session.top = panel;
  // Deactivation closes the menu: the user went to another program.
  const QMetaObject::Connection deactivated =
      QObject::connect(qApp, &QGuiApplication::applicationStateChanged, panel, [&session](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && session.top) session.top->close();
      });
  panel->openAt(globalPos);
  // quit() has no effect on a loop that is not running yet, so entering it for a panel that is
  // already hidden would leave nothing to end it.
  if (panel->isVisible()) session.loop.exec();
  // The handler refers to the local session, so it is cut off before the routine runs and the
  // session goes out of scope.
  QObject::disconnect(deactivated);
  if (session.top) session.top->close();
  if (session.chosen) session.chosen();
}

MenuPanel::MenuPanel(const PopupMenu& menu, MenuSession& session, MenuPanel* parentPanel)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      menu_(menu),
      session_(session),
      parentPanel_(parentPanel) {
  // Without a compositor the transparent margin would show black: the panel
  // is then an opaque window of exactly the panel's size, in the same place.
  opaque_ = !translucentWindowsShown();
  margin_ = opaque_ ? 0 : kShadow;
  if (!opaque_) setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  // The font has to be set before the panel is measured, since the same font draws the items
  // later.
  setFont(defaultFont());
  panel_ = menu_.panelSize(QFontMetrics(font()));
  resize(panel_ + QSize(2 * margin_, 2 * margin_));
}

void MenuPanel::openAt(const QPoint& globalPos) {
  const QPoint pos = menuPosition(globalPos, panel_, workAreaAt(globalPos));
  // Placement works on the visible panel; the window begins one margin further up and left, so a
  // panel at x = 300 has its window at 290 with the shadow and at 300 without.
  move(pos - QPoint(margin_, margin_));
  show();
}

QStringList MenuPanel::itemTexts() const {
  QStringList texts;
  for (const MenuItem& item : menu_.items()) texts << item.text;
  return texts;
}

// Takes widget coordinates and returns -1 for the margin, the padding and separators, so callers
// can treat every other result as an item that can be highlighted.
int MenuPanel::itemAt(const QPoint& pos) const {
  const QPoint p = pos - QPoint(margin_, margin_);
  if (p.x() < 0 || p.x() >= panel_.width()) return -1;
  const auto& items = menu_.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemBand band = itemBand(items, i);
    if (p.y() >= band.top && p.y() < band.top + band.height) {
      return items[i].kind == MenuItem::Kind::Separator ? -1 : static_cast<int>(i);
    }
  }
  return -1;
}

void MenuPanel::setHover(int index) {
  if (index == hover_) return;
  hover_ = index;
  update();
}

void MenuPanel::stepHover(int direction) {
  const auto& items = menu_.items();
  const int n = static_cast<int>(items.size());
  // With nothing highlighted, the start is chosen so that the first step lands on an end: down
  // goes from -1 to 0, up goes from 0 to n - 1. The loop makes at most n steps, so a menu of
  // separators alone leaves the highlight unchanged.
  int i = hover_ < 0 ? (direction > 0 ? -1 : 0) : hover_;
  for (int k = 0; k < n; ++k) {
    i = (i + direction + n) % n;
    if (items[static_cast<std::size_t>(i)].kind != MenuItem::Kind::Separator) {
      setHover(i);
      return;
    }
  }
}

void MenuPanel::closeChild() {
  if (child_ == nullptr) return;
  MenuPanel* child = child_;
  // Cleared before close(), because the child's hideEvent() reads this pointer: finding itself
  // still there, it would take the closing for an outside click and end the whole menu.
  child_ = nullptr;
  child->close();
}

void MenuPanel::openChildFor(int index) {
  const MenuItem& item = menu_.items()[static_cast<std::size_t>(index)];
  // Mouse moves call this again and again over the same link; the open child is kept instead of
  // being rebuilt each time.
  if (child_ != nullptr && &child_->menu() == item.subMenu) return;
  closeChild();
  if (item.subMenu == nullptr || item.subMenu->isEmpty()) return;
  child_ = new MenuPanel(*item.subMenu, session_, this);
  const ItemBand band = itemBand(menu_.items(), static_cast<std::size_t>(index));
  const QPoint panelTopLeft = mapToGlobal(QPoint(margin_, margin_));
  // The child overlaps this panel by 2 pixels, and subtracting the padding puts its first item
  // level with the link that opened it.
  QPoint at(panelTopLeft.x() + panel_.width() - 2, panelTopLeft.y() + band.top - kPadding);
  const QRect work = workAreaAt(at);
  const QSize size = child_->panel_;
  if (at.x() + size.width() - 5 > work.x() + work.width()) at.setX(panelTopLeft.x() - size.width() + 2);
  // Unlike a top menu, a child too tall for the space below is only pushed up until it ends at the
  // work area's bottom.
  if (at.y() + size.height() > work.y() + work.height()) at.setY(work.y() + work.height() - size.height());
  child_->move(at - QPoint(child_->margin_, child_->margin_));
  child_->show();
}

void MenuPanel::activate(int index) {
  const auto& items = menu_.items();
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  const MenuItem& item = items[static_cast<std::size_t>(index)];
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      return;
    case MenuItem::Kind::SubMenu:
      setHover(index);
      openChildFor(index);
      return;
    case MenuItem::Kind::Command:
      // The routine is only noted here, since the panels are still on screen; popup() calls it
      // after the loop has ended. An empty routine still closes the menu.
      session_.chosen = item.routine;
      if (session_.top) session_.top->close();
      return;
  }
}

void MenuPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel(margin_, margin_, panel_.width(), panel_.height());
  const int alpha = opaque_ ? 255 : kPanelAlpha;

  QPainterPath shape;
  if (opaque_) {
    shape.addRect(panel);
  } else {
    // Soft shadow: rings of falling alpha, a little lower than the panel.
    p.setPen(Qt::NoPen);
    // The largest ring is drawn first with alpha 4 and the smallest last with 31. They lie on top
    // of each other, so the shadow darkens towards the panel.
    for (int i = kShadow; i >= 1; --i) {
      p.setBrush(QColor(0, 20, 40, 4 + (kShadow - i) * 3));
      p.drawRoundedRect(panel.adjusted(-i, -i + 2, i, i + 2), 6 + i, 6 + i);
    }
    shape.addRoundedRect(panel, 6, 6);
  }
  p.fillPath(shape, QColor(255, 255, 255, alpha));
  p.save();
  // Clipping makes the strip follow the panel's rounded corners.
  p.setClipPath(shape);
  QLinearGradient strip(panel.topLeft(), panel.bottomLeft());
  QColor theme = themeColour();
  theme.setAlpha(alpha);
  strip.setColorAt(0.0, theme.lighter(125));
  strip.setColorAt(1.0, theme);
  p.fillRect(QRectF(panel.left(), panel.top(), kStripWidth, panel.height()), strip);
  p.restore();
  if (opaque_) {
    p.setPen(QColor(140, 156, 176));
    p.setBrush(Qt::NoBrush);
    p.drawRect(panel.adjusted(0.5, 0.5, -0.5, -0.5));
  }

  const auto& items = menu_.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    const ItemBand band = itemBand(items, i);
    const int top = margin_ + band.top;
    if (item.kind == MenuItem::Kind::Separator) {
      p.setPen(QColor(176, 190, 206));
      p.drawLine(QPointF(margin_ + kTextLeft, top + 1.5), QPointF(margin_ + panel_.width() - 7, top + 1.5));
      continue;
    }
    const QRectF itemRect(margin_ + kInset, top, panel_.width() - 2 * kInset, band.height);
    const bool hot = static_cast<int>(i) == hover_;
    if (hot) {
      QColor tint = themeColour();
      tint.setAlpha(48);
      p.setPen(QColor(themeColour().red(), themeColour().green(), themeColour().blue(), 110));
      p.setBrush(tint);
      p.drawRoundedRect(itemRect.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p.setPen(hot ? QColor(12, 52, 100) : QColor(30, 40, 52));
    p.drawText(QRectF(margin_ + kTextLeft, top, panel_.width() - kTextLeft - kInset, band.height),
               Qt::AlignVCenter | Qt::AlignLeft, item.text);
    if (item.kind == MenuItem::Kind::SubMenu) {
      const qreal x = margin_ + panel_.width() - kInset - 10;
      const qreal y = top + band.height / 2.0;
      p.setPen(QPen(hot ? themeColour().darker(120) : QColor(90, 100, 112), 1.5));
      p.drawLine(QPointF(x - 3, y - 4), QPointF(x + 1, y));
      p.drawLine(QPointF(x + 1, y), QPointF(x - 3, y + 4));
    }
  }
}

void MenuPanel::mouseMoveEvent(QMouseEvent* event) {
  const int index = itemAt(event->position().toPoint());
  // Padding and separators change nothing, so an open sub-menu survives the pointer crossing a
  // separator.
  if (index < 0) return;
  setHover(index);
  if (menu_.items()[static_cast<std::size_t>(index)].kind == MenuItem::Kind::SubMenu) {
    openChildFor(index);
  } else {
    closeChild();
  }
}

void MenuPanel::mousePressEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  // A press on the own panel does nothing yet; the item is chosen on release.
  if (QRect(mapToGlobal(QPoint(margin_, margin_)), panel_).contains(global)) return;
  // A press on a parent panel goes back to that level; anywhere else the
  // whole menu closes.
  for (MenuPanel* up = parentPanel_; up != nullptr; up = up->parentPanel_) {
    if (QRect(up->mapToGlobal(QPoint(margin_, margin_)), up->panel_).contains(global)) {
      // This closes the panel the event came to, or one above it, so the handler returns right
      // after passing the press on. On the parent the press itself acts: a command is chosen, a
      // link opens its sub-menu again.
      up->closeChild();
      const int index = up->itemAt(up->mapFromGlobal(global));
      if (index >= 0) up->activate(index);
      return;
    }
  }
  if (session_.top) session_.top->close();
}

void MenuPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint global = event->globalPosition().toPoint();
  if (!QRect(mapToGlobal(QPoint(margin_, margin_)), panel_).contains(global)) {
    // A release over a parent panel (the press opened us there) is its own.
    return;
  }
  const int index = itemAt(event->position().toPoint());
  if (index >= 0) activate(index);
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
  const auto& items = menu_.items();
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Left:
      // Escape and Left go back one level. On the top panel Escape ends the menu and Left is
      // ignored.
      if (event->key() == Qt::Key_Left && parentPanel_ == nullptr) return;
      if (parentPanel_ != nullptr) {
        parentPanel_->closeChild();
      } else {
        close();
      }
      return;
    case Qt::Key_Down:
      stepHover(1);
      return;
    case Qt::Key_Up:
      stepHover(-1);
      return;
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (hover_ < 0) return;
      if (items[static_cast<std::size_t>(hover_)].kind == MenuItem::Kind::SubMenu) {
        activate(hover_);
        // Entering by key highlights the child's first usable item, so the arrow keys can go on
        // from there. An empty sub-menu opens no child.
        if (child_ != nullptr) child_->stepHover(1);
      } else if (event->key() != Qt::Key_Right) {
        activate(hover_);
      }
      return;
    default:
      return;
  }
}

void MenuPanel::leaveEvent(QEvent*) {
  // While a child is open its link stays highlighted, showing which item the child belongs to.
  if (child_ == nullptr) setHover(-1);
}

void MenuPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  closeChild();
  if (parentPanel_ != nullptr) {
    // Tells the two ways of closing apart: closeChild() has already cleared the parent's pointer,
    // so a pointer still naming this panel means the close did not come from there.
    if (parentPanel_->child_ == this) {
      // Closed by the window system (a click outside): the whole menu goes.
      parentPanel_->child_ = nullptr;
      if (session_.top) session_.top->close();
    }
  } else {
    // Only the top panel ends the loop; closing a child alone leaves popup() waiting.
    session_.loop.quit();
  }
}

}  // namespace tivora::kit
