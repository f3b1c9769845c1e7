// Commands whose work lands later; present so the menus are complete.
#include "app/commands.h"

#include <QFileDialog>
#include <QWidget>

#include "common/gbk.h"
#include "import/encoding_window.h"
#include "import/import_commands.h"
#include "listview/grid_view_port.h"

namespace tivora {

namespace {

// The main window, which owns the encoding window and the file dialog.
QWidget* importOwner() { return dynamic_cast<QWidget*>(gridView()); }

// A text file or an exchange file, by the extension compared as written;
// anything else is left alone.
void importFileByExtension(const std::string& fsPath, const std::string& extension) {
  if (extension == "txt" || extension == "tv") {
    loadTextFileForImport(fsPath, importOwner());
  } else if (extension == "KVB") {
    importKvbFile(gbkFromUtf8(fsPath));
  }
}

}  // namespace

void importFromFileDialog() {
  const QString chosen = QFileDialog::getOpenFileName(importOwner());
  if (chosen.isEmpty()) return;
  const std::string path = chosen.toStdString();
  // The extension is taken from the file name, so a dot in a folder's name
  // does not count.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
  importFileByExtension(path, path.substr(dot + 1));
}

void openManualEntry() {
  ManualEntryFlag() = true;
  openEncodingWindow(importOwner());
}
void startTextExport(ExportChoice) {}
void startKavoExport(ExportChoice) {}
void startCheckRun(CheckMode) {}
void stopCheckRun() {}
void openSettingsWindow(SettingsPage) {}
void playCurrentSource() {}
void importDroppedFile(int count, int, const std::string& path, const std::string& extension) {
  if (count != 1) return;
  importFileByExtension(utf8FromGbk(path), extension);
}

}  // namespace tivora
