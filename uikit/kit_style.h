// The kit's look: its font, its theme colours, and the window backdrop, a
// picture the kit paints itself (no image files).
//
// UI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>

class QPainter;

namespace tivora::kit {

// 宋体 at 12 pixels where that family is installed; otherwise the system's
// font at 12 pixels with CJK families behind it so Chinese always renders.
QFont defaultFont();

// Applies defaultFont() to the whole application.
void initialise();

// The theme colour (menu strips, highlights, the caption bar's accent).
QColor themeColour();

// A colour value 0x00BBGGRR (red in the low byte, as the program's colour
// constants are written) and an alpha as the kit draws it; an alpha of 255
// is kept at 254, as the kit stores it.
QColor fromWindowsColour(unsigned colour, int alpha = 255);

// Paints the window backdrop into `rect`: a deep blue field with soft light
// and broadcast waves, at the device-pixel ratio of the painter's device.
void paintBackdrop(QPainter& painter, const QRect& rect);

// The backdrop picture for `size` (device-independent pixels) at device-pixel
// ratio `ratio`; the last one made is kept.
QPixmap backdropPicture(const QSize& size, qreal ratio);

// Paints the caption strip at the top of `rect` with `title`.
void paintCaption(QPainter& painter, const QRect& rect, const QString& title);

// Height of the caption strip.
inline constexpr int kCaptionHeight = 28;

}  // namespace tivora::kit
