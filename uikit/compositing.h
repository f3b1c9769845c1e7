// Whether the desktop can show translucent windows. Without a compositor an
// X11 server fills every transparent pixel of a window with black, so the
// kit's translucent panels would sit in black boxes.
//
// UI thread only, after the QApplication exists.
#pragma once

#include <QString>

namespace tivora::kit {

// On X11 (the xcb platform): whether a compositing manager owns the
// _NET_WM_CM_Sn selection of the display's screen, asked each time (a
// compositor may start or stop while the program runs). Elsewhere true:
// Wayland always composites, and the offscreen platform keeps the alpha in
// its own pictures.
bool translucentWindowsShown();

// The selection name for X11 screen `screen`: "_NET_WM_CM_S" + number.
QString compositorSelection(int screen);

// The screen number a DISPLAY value names (":0.1" gives 1); 0 when it names
// none.
int displayScreen(const QString& display);

}  // namespace tivora::kit
