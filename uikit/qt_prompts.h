// The message boxes and the text-input dialog on screen: installs widget
// handlers behind uikit/bridge/prompts.h. Calls from worker threads block
// until the user has answered on the UI thread.
//
// Call once on the UI thread after the QApplication exists.
#pragma once

namespace tivora::kit {

void installWidgetPrompts();

}  // namespace tivora::kit
