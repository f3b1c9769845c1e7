// The commands the menus reach: imports, exports, check runs, the external
// player and the settings window.
#include "app/commands.h"

#include <QFileDialog>
#include <QWidget>
#include <string>

#include "app/main_window.h"
#include "app/worker_launcher.h"
#include "checker/check_run.h"
#include "checker/grid_check_rows.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/ui_dispatch.h"
#include "common/program_dir.h"
#include "export/export_dialog.h"
#include "export/export_jobs.h"
#include "import/encoding_window.h"
#include "import/import_commands.h"
#include "import/playlist_reader.h"
#include "listview/grid_view_port.h"
#include "listview/source_grid.h"
#include "player/player_launch.h"
#include "player/process_control.h"
#include "settings/settings_window.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

// The main window, which owns the encoding window and the file dialog.
QWidget* importOwner() { return dynamic_cast<QWidget*>(gridView()); }

// A text file or an exchange file, by the extension compared as written,
// or a playlist (".m3u", ".m3u8" in any letter case); anything else is left
// alone.
void importFileByExtension(const std::string& fsPath, const std::string& extension) {
  if (extension == "txt" || extension == "tv" || hasPlaylistExtension("." + extension)) {
    loadTextFileForImport(fsPath, importOwner());
  } else if (extension == "KVB") {
    importKvbFile(fsPath);
  }
}

// Asks for the path and hands the export to a worker; the worker reports.
void startExport(ExportChoice choice, WorkerRoutine byVerdict, WorkerRoutine all, WorkerRoutine checked) {
  const std::string path = chooseExportPath();
  if (path.empty()) return;
  registerExportRoutines();
  WorkerRoutine key = all;
  std::string word;
  switch (choice) {
    case ExportChoice::Valid:
      key = byVerdict;
      word = gbkFromUtf8("有效");
      break;
    case ExportChoice::Invalid:
      key = byVerdict;
      word = gbkFromUtf8("失效");
      break;
    case ExportChoice::All:
      key = all;
      break;
    case ExportChoice::Checked:
      key = checked;
      break;
  }
  if (!launchWorker(key, 0, path, {}, word).started) {
    StatusLine::SetText(gbkFromUtf8("节目源导出失败！错误信息:导出任务未能启动（程序正在退出或无法创建线程）。"));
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

void startTextExport(ExportChoice choice) {
  startExport(choice, WorkerRoutine::TextExportByVerdict, WorkerRoutine::TextExportAll,
              WorkerRoutine::TextExportChecked);
}

void startKavoExport(ExportChoice choice) {
  // The .KVB export has no invalid-rows command; the menu never asks for it.
  startExport(choice, WorkerRoutine::KvoExportByVerdict, WorkerRoutine::KvoExportAll,
              WorkerRoutine::KvoExportChecked);
}

void startCheckRun(CheckMode mode) {
  if (!isCheckRunIdle()) return;
  libvlc_instance_t* engine = probePlayer().instance;
  if (engine == nullptr) {
    showMessage(gbkFromUtf8("播放器初始化失败！"));
    return;
  }
  if (!beginCheckRun(mode)) return;
  const std::uintptr_t surface = probeSurface();
  const auto job = jobRunner().start("check run", [mode, engine, surface](const StopToken& stop) {
    GridCheckRows rows(sourceGrid(), SourceStore());
    const CheckRunOutcome outcome = runCheck(rows, mode, engine, surface, jobRunner(), stop);
    if (outcome.unsaved > 0) {
      // The user must not take the grid's verdicts for stored ones.
      const std::string text =
          unsavedVerdictsText(outcome.unsaved) + gbkFromUtf8("：") + outcome.firstStoreFailure.text();
      postToUi([text] { showMessage(text); });
    }
  });
  if (!job) {
    checkState().stopRequested.store(1);
    checkState().runActive.store(0);
    StatusLine::SetText(gbkFromUtf8("节目源检测未能开始：程序正在退出或无法创建线程"));
  }
}

void stopCheckRun() { checkState().stopRequested.store(1); }

void openSettingsWindow(SettingsPage page) {
  SettingsWindow window(page, dynamic_cast<MainWindow*>(gridView()));
  window.exec();
}

void playCurrentSource() {
  const GridViewPort* view = gridView();
  const int row = view ? view->currentRow() : 0;
  if (row < 1 || row >= sourceGrid().rowCount()) return;
  const PlayResult result = playSource(*currentSettings(), sourceGrid().cellText(row, 3), programDirectory());
  reapWhenEnded(result.started);
  const std::string text = playResultText(result);
  if (!text.empty()) StatusLine::SetText(text);
}

void importDroppedFile(int count, int, const std::string& path, const std::string& extension) {
  if (count != 1) return;
  importFileByExtension(path, extension);
}

}  // namespace tivora
