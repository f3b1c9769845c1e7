// The save dialog both exports use to ask for the target path.
//
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class QString;
class QWidget;

namespace tivora {

// The save dialog: no title of its own, the one filter "导出" over *.txt and
// *.tv, no initial folder, no default extension, no prompt before
// overwriting. Returns the path as typed or picked (in the file system's
// own bytes, never shortened), or empty when the user cancels.
std::string chooseExportPath();

// What chooseExportPath returns for the dialog's answer `chosen` (empty for
// Cancel): the path in the file system's own bytes.
std::string exportPathFromChoice(const QString& chosen);

// The dialog chooseExportPath shows, set up but not shown (for tests).
std::unique_ptr<QFileDialog> makeExportDialog(QWidget* parent);

// Tests answer the dialog in its place: a non-empty chooser replaces it
// (returning a path, empty for cancel). Returns the previous chooser.
using ExportPathChooser = std::function<std::string()>;
ExportPathChooser installExportPathChooser(ExportPathChooser chooser);

}  // namespace tivora
