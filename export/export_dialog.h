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

// What the dialog is asked for; it decides the filter and the folder it
// starts in.
enum class ExportFileKind { Text, Playlist, Kavo };

// The save dialog (Qt's own, so that it speaks Chinese with Qt's catalogue):
// no title of its own, one filter for the kind ("导出" over *.txt and *.tv,
// "播放列表" over *.m3u and *.m3u8, "Kavo格式" over *.KVB), starting in the
// folder the last dialog of the kind ended in (exports, or exchange files
// for .KVB), no default extension, no prompt before overwriting. Returns
// the path as typed or picked (in the file system's own bytes, never
// shortened), or empty when the user cancels.
std::string chooseExportPath(ExportFileKind kind = ExportFileKind::Text);

// What chooseExportPath returns for the dialog's answer `chosen` (empty for
// Cancel): the path in the file system's own bytes.
std::string exportPathFromChoice(const QString& chosen);

// The dialog chooseExportPath shows, set up but not shown (for tests).
std::unique_ptr<QFileDialog> makeExportDialog(QWidget* parent, ExportFileKind kind = ExportFileKind::Text);

// Tests answer the dialog in its place: a non-empty chooser replaces it
// (returning a path, empty for cancel). Returns the previous chooser.
using ExportPathChooser = std::function<std::string()>;
ExportPathChooser installExportPathChooser(ExportPathChooser chooser);

}  // namespace tivora
