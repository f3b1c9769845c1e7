/*
 * Supplies the fonts and colours of the kit's widgets and paints window backgrounds from gradients
 * and paths. paintBackdrop() asks backdropPicture() for a pixmap matching the target's size and
 * pixel ratio, and that calls renderBackdrop() only when its single cached picture does not fit.
 * paintCaption() draws straight onto the painter and is meant to come after the backdrop, since
 * its strip is mostly transparent.
 */
#include "uikit/kit_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace tivora::kit {

QFont defaultFont() {
  const QStringList families = QFontDatabase::families();
  QFont font;
  for (const QString& name : {QStringLiteral("宋体"), QStringLiteral("SimSun")}) {
    if (families.contains(name)) {
      font.setFamilies({name});
      font.setPixelSize(12);
      return font;
    }
  }
  font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Qt looks through this list glyph by glyph, so the system font still draws what it can and the
  // CJK families fill in the rest.
  font.setFamilies({font.family(), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback")});
  font.setPixelSize(12);
  return font;
}

void initialise() { QApplication::setFont(defaultFont()); }

QColor themeColour() { return QColor(38, 118, 204); }

// The channels are taken from the low byte upwards: 0x00CC7626 gives red 0x26 = 38, green 0x76 =
// 118 and blue 0xCC = 204, the theme colour. The top byte is ignored.
QColor fromWindowsColour(unsigned colour, int alpha) {
  if (alpha >= 255) alpha = 254;
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF), alpha);
}

namespace {

QPixmap renderBackdrop(const QSize& size, qreal ratio) {
  // Drawn at the screen's device pixels, so a scaled screen shows it sharp.
  QPixmap pixmap(size * ratio);
  // From here on the painter works in device-independent units: at ratio 1.5 a 200 x 100 picture
  // has 300 x 150 pixels but is still drawn with coordinates up to 200 and 100.
  pixmap.setDevicePixelRatio(ratio);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(QPointF(0, 0), QSizeF(size));

  QLinearGradient field(r.topLeft(), r.bottomRight());
  field.setColorAt(0.0, QColor(14, 36, 66));
  field.setColorAt(0.55, QColor(20, 58, 96));
  field.setColorAt(1.0, QColor(10, 28, 52));
  // A new pixmap has undefined content, so this opaque field must go first; the layers after it
  // are translucent and blend with it.
  p.fillRect(r, field);

  // A soft glow behind the command bar.
  QRadialGradient glow(QPointF(r.width() * 0.22, r.height() * 0.05), r.width() * 0.6);
  glow.setColorAt(0.0, QColor(90, 170, 255, 70));
  glow.setColorAt(1.0, QColor(90, 170, 255, 0));
  p.fillRect(r, glow);

  // Broadcast waves spreading from the top right corner.
  const QPointF source(r.width() - 70, 40);
  // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock, so each arc
  // runs from 150 to 270 degrees, facing left and down into the window. The alpha falls with the
  // radius: 54 at radius 34, 12 at radius 272, and the last ring would get 6 but is held at 8.
  for (int i = 1; i <= 9; ++i) {
    const double radius = 34.0 * i;
    QPen pen(QColor(140, 200, 255, std::max(8, 60 - i * 6)));
    pen.setWidthF(1.4);
    p.setPen(pen);
    p.drawArc(QRectF(source.x() - radius, source.y() - radius, radius * 2, radius * 2), 150 * 16, 120 * 16);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(160, 215, 255, 120));
  p.drawEllipse(source, 4, 4);

  // A light band sweeping across the lower half.
  QPainterPath band;
  band.moveTo(0, r.height() * 0.78);
  band.cubicTo(r.width() * 0.3, r.height() * 0.62, r.width() * 0.6, r.height() * 0.98, r.width(), r.height() * 0.70);
  band.lineTo(r.width(), r.height() * 0.76);
  band.cubicTo(r.width() * 0.6, r.height() * 1.04, r.width() * 0.3, r.height() * 0.70, 0, r.height() * 0.86);
  band.closeSubpath();
  p.setBrush(QColor(120, 190, 255, 22));
  p.drawPath(band);

  // A fine dot grid for texture.
  p.setBrush(QColor(255, 255, 255, 10));
  for (int y = 6; y < size.height(); y += 12) {
    // Every second row starts half a step further right: y = 6 starts at x = 6, y = 18 at x = 12,
    // y = 30 at x = 6 again.
    for (int x = 6 + ((y / 12) % 2) * 6; x < size.width(); x += 12) p.drawEllipse(QPointF(x, y), 0.8, 0.8);
  }
  return pixmap;
}

}  // namespace

QPixmap backdropPicture(const QSize& size, qreal ratio) {
  static QPixmap cache;
  // The ratio is compared too, because a window moved to another screen can keep its size and
  // still need a sharper picture. With one entry kept, alternating between two sizes renders anew
  // on each call.
  if (cache.deviceIndependentSize().toSize() != size || cache.devicePixelRatio() != ratio) {
    cache = renderBackdrop(size, ratio);
  }
  return cache;
}

void paintBackdrop(QPainter& painter, const QRect& rect) {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The whole composition is fitted to the rectangle, so a smaller rectangle gives a smaller
  // picture and not a cut-out of the larger one.
  painter.drawPixmap(rect.topLeft(), backdropPicture(rect.size(), ratio));
}

void paintCaption(QPainter& painter, const QRect& rect, const QString& title) {
  const QRect strip(rect.left(), rect.top(), rect.width(), kCaptionHeight);
  QLinearGradient shade(strip.topLeft(), strip.bottomLeft());
  shade.setColorAt(0.0, QColor(255, 255, 255, 28));
  shade.setColorAt(1.0, QColor(255, 255, 255, 6));
  painter.fillRect(strip, shade);
  painter.setPen(QColor(255, 255, 255, 40));
  painter.drawLine(strip.bottomLeft(), strip.bottomRight());

  // A small emblem: a screen with a signal.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF screen(strip.left() + 10, strip.top() + 8, 16, 12);
  painter.setPen(QPen(QColor(150, 210, 255), 1.5));
  painter.setBrush(QColor(38, 118, 204, 160));
  painter.drawRoundedRect(screen, 2, 2);
  painter.drawLine(QPointF(screen.center().x() - 3, screen.bottom() + 3), QPointF(screen.center().x() + 3, screen.bottom() + 3));
  painter.restore();

  QFont font = painter.font();
  font.setBold(true);
  painter.save();
  painter.setFont(font);
  painter.setPen(QColor(235, 245, 255));
  // The text starts after the emblem and stops 86 units before the right edge: a strip 400 wide
  // has 280 for the title, from 34 to 314.
  painter.drawText(QRect(strip.left() + 34, strip.top(), strip.width() - 120, strip.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, title);
  painter.restore();
}

}  // namespace tivora::kit
