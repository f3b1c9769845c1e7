// The message boxes and the text-input dialog on screen: installs widget
// handlers behind uikit/bridge/prompts.h. Calls from worker threads block
// until the user has answered on the UI thread.
//
// Call once on the UI thread after the QApplication exists.
#pragma once

class QTranslator;

namespace tivora::kit {

void installWidgetPrompts();

// Installs Qt's Simplified Chinese catalogue (qtbase_zh_CN from Qt's
// translations folder) so that Qt's own dialogs speak Chinese. The
// translator belongs to the application object; nullptr when the catalogue
// is not installed.
QTranslator* loadQtCatalogue();

}  // namespace tivora::kit
