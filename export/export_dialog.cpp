/*
 * Asks the user where an export is to be written. chooseExportPath first looks for an installed
 * chooser, which answers instead of the dialog; otherwise it builds the dialog over a suitable
 * window, runs it and remembers the folder of the chosen path for the next time.
 */
#include "export/export_dialog.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <mutex>

#include "common/gbk.h"
#include "common/last_folders.h"
#include "uikit/bridge/prompts.h"

namespace tivora {

namespace {

std::mutex chooserMutex;
// A static inside the function is built at first use, whatever the order in which other files'
// statics start. It is touched only with chooserMutex held.
ExportPathChooser& chooserSlot() {
  static ExportPathChooser chooser;
  return chooser;
}

}  // namespace

ExportPathChooser installExportPathChooser(ExportPathChooser chooser) {
  std::lock_guard<std::mutex> lock(chooserMutex);
  ExportPathChooser previous = std::move(chooserSlot());
  chooserSlot() = std::move(chooser);
  return previous;
}

namespace {

// The active window, unless it is the popup menu the command came from:
// that closed panel is deleted soon and would take the dialog with it.
QWidget* dialogOwner() {
  QWidget* active = QApplication::activeWindow();
  if (active != nullptr && active->isVisible() && active->windowType() != Qt::Popup) return active;
  // With no usable active window, the first visible plain window will do; without one the dialog
  // gets no parent.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowType() == Qt::Window) return w;
  }
  return nullptr;
}

FolderKind folderKindOf(ExportFileKind kind) {
  // Text and playlist exports share one remembered folder.
  return kind == ExportFileKind::Kavo ? FolderKind::ExchangeFiles : FolderKind::Exports;
}

QString filterOf(ExportFileKind kind) {
  switch (kind) {
    case ExportFileKind::Playlist:
      return QStringLiteral("播放列表 (*.m3u *.m3u8)");
    case ExportFileKind::Kavo:
      return QStringLiteral("Kavo格式 (*.KVB)");
    case ExportFileKind::Text:
      // Text takes the return below the switch, which also covers a value outside the enum.
      break;
  }
  return QStringLiteral("导出 (*.txt *.tv)");
}

}  // namespace

std::unique_ptr<QFileDialog> makeExportDialog(QWidget* parent, ExportFileKind kind) {
  // decodeName undoes the encodeName of exportPathFromChoice, since folders are remembered in the
  // file system's bytes.
  const QString folder = QFile::decodeName(QByteArray::fromStdString(lastFolder(folderKindOf(kind))));
  auto dialog = std::make_unique<QFileDialog>(parent, QString(), folder, filterOf(kind));
  // Qt's own dialog: its texts come from Qt's Chinese catalogue.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user type the name of a file that does not exist yet.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setDefaultSuffix(QString());
  return dialog;
}

std::string chooseExportPath(ExportFileKind kind) {
  ExportPathChooser chooser;
  {
    std::lock_guard<std::mutex> lock(chooserMutex);
    // Copied under the lock and called after it, so a chooser may itself call
    // installExportPathChooser without a deadlock.
    chooser = chooserSlot();
  }
  if (chooser) return chooser();

  std::unique_ptr<QFileDialog> dialog = makeExportDialog(dialogOwner(), kind);
  if (dialog->exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog->selectedFiles();
  const std::string path = exportPathFromChoice(chosen.isEmpty() ? QString() : chosen.front());
  // Cancelling gives an empty path and leaves the remembered folder alone.
  if (!path.empty()) rememberFolderOf(folderKindOf(kind), path);
  return path;
}

std::string exportPathFromChoice(const QString& chosen) {
  if (chosen.isEmpty()) return {};
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace tivora
