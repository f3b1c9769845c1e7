/*
 * Draws a flat button from two flags, hover_ and down_, which the mouse handlers set before asking
 * for a repaint. A left press emits the signal from inside the handler, so a directly connected
 * receiver runs to its end before the pressed state is cleared. The look picks one of two
 * drawings: a gradient button with its caption, or a bare line glyph for a window's caption bar.
 */
#include "uikit/skin_button.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include "uikit/kit_style.h"

namespace tivora::kit {

SkinButton::SkinButton(const QString& caption, QWidget* parent, Look look)
    : QWidget(parent), caption_(caption), look_(look) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(caption);
}

void SkinButton::setLook(Look look) {
  if (look == look_) return;
  look_ = look;
  update();
}

void SkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres a 1-pixel outline on whole pixels: a button 80 wide is outlined
  // from 0.5 to 79.5, where an outline at 0 would lose half its stroke outside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

  if (look_ != Look::Command) {
    if (hover_ || down_) {
      p.setPen(Qt::NoPen);
      p.setBrush(look_ == Look::CaptionClose ? QColor(220, 60, 60, down_ ? 255 : 210)
                                             : QColor(255, 255, 255, down_ ? 70 : 40));
      p.drawRoundedRect(r, 3, 3);
    }
    p.setPen(QPen(QColor(235, 245, 255), 1.4));
    const QPointF c = r.center();
    if (look_ == Look::CaptionClose) {
      p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
      p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    } else if (look_ == Look::CaptionMaximise) {
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(c + QPointF(-5, -4), QSizeF(10, 8)));
    } else if (look_ == Look::CaptionRestore) {
      // Two frames, one behind the other: the window goes back to its size.
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(c + QPointF(-5, -2), QSizeF(8, 6)));
      // Only the part of the rear frame that shows: it leaves the front frame's top edge at (-2,
      // -2), runs round the rear corners and ends on the front frame's right edge at (3, 1).
      p.drawPolyline(QPolygonF({c + QPointF(-2, -2), c + QPointF(-2, -5), c + QPointF(6, -5), c + QPointF(6, 1),
                                c + QPointF(3, 1)}));
    } else {
      p.drawLine(c + QPointF(-5, 3), c + QPointF(5, 3));
    }
    return;
  }

  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  if (down_) {
    fill.setColorAt(0.0, QColor(24, 84, 150, 235));
    fill.setColorAt(1.0, QColor(30, 100, 175, 235));
  } else if (hover_) {
    fill.setColorAt(0.0, QColor(88, 165, 240, 235));
    fill.setColorAt(1.0, QColor(44, 124, 208, 235));
  } else {
    fill.setColorAt(0.0, QColor(255, 255, 255, 62));
    fill.setColorAt(1.0, QColor(255, 255, 255, 26));
  }
  p.setBrush(fill);
  p.setPen(QPen(QColor(170, 215, 255, hover_ || down_ ? 200 : 120), 1));
  p.drawRoundedRect(r, 4, 4);
  // A thin highlight along the top edge gives the button some depth.
  if (!down_) {
    p.setPen(QColor(255, 255, 255, 60));
    p.drawLine(QPointF(r.left() + 4, r.top() + 1.5), QPointF(r.right() - 4, r.top() + 1.5));
  }
  p.setPen(QColor(255, 255, 255));
  p.drawText(rect().translated(0, down_ ? 1 : 0), Qt::AlignCenter, caption_);
}

void SkinButton::mousePressEvent(QMouseEvent* event) {
  // Other buttons go to the base class, which ignores the press so that the parent widget can have
  // it.
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  down_ = true;
  update();
  // The update above only schedules a paint. The pressed look appears if a receiver runs an event
  // loop, as a modal menu does; if it returns at once, both updates merge and only the released
  // look is drawn.
  emit leftButtonDown(this);
  // The pressed look shows while a menu opened by the press is up; the
  // release may never reach us, so it ends here.
  down_ = false;
  update();
}

void SkinButton::mouseReleaseEvent(QMouseEvent* event) {
  down_ = false;
  update();
  QWidget::mouseReleaseEvent(event);
}

void SkinButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void SkinButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

}  // namespace tivora::kit
