/*
 * Asks for an export's target path, through an installed chooser if there is one and otherwise
 * through a modal Qt save dialog. Both end in a plain byte string in which empty means cancelled.
 * The chooser sits in one process-wide slot guarded by a mutex.
 */
#include "export/export_dialog.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <mutex>

#include "common/gbk.h"
#include "uikit/bridge/prompts.h"

namespace tivora {

namespace {

std::mutex chooserMutex;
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

std::unique_ptr<QFileDialog> makeExportDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, QString(), QString(), QStringLiteral("导出 (*.txt *.tv)"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // An existing file is accepted without a question here, so a caller that wants one must ask it
  // itself.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setDefaultSuffix(QString());
  return dialog;
}

std::string chooseExportPath() {
  ExportPathChooser chooser;
  {
    std::lock_guard<std::mutex> lock(chooserMutex);
    // Copied under the lock and called outside it, so a chooser may install another without
    // deadlocking.
    chooser = chooserSlot();
  }
  if (chooser) return chooser();

  std::unique_ptr<QFileDialog> dialog = makeExportDialog(QApplication::activeWindow());
  // exec() runs a nested event loop until the user answers, so other UI events are handled
  // meanwhile.
  if (dialog->exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog->selectedFiles();
  return exportPathFromChoice(chosen.isEmpty() ? QString() : chosen.front());
}

std::string exportPathFromChoice(const QString& chosen) {
  if (chosen.isEmpty()) return {};
  // encodeName gives the bytes that file calls expect; a GBK conversion would name a different
  // file for non-ASCII paths.
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace tivora
