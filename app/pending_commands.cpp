// The commands the menus reach: imports, exports, check runs, the external
// player and the settings window.
#include "app/commands.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileDialog>
#include <QWidget>
#include <chrono>
#include <string>

#include "app/main_window.h"
#include "app/desktop_notice.h"
#include "app/maintenance.h"
#include "app/shared_list.h"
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
#include "export/text_export.h"
#include "import/encoding_window.h"
#include "import/import_commands.h"
#include "import/list_file.h"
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

// A text file, a playlist or an exchange file, by the extension of its
// name in any letter case; any other file gets a message saying which
// files are taken.
void importFileByKind(const std::string& fsPath) {
  switch (listFileKind(fsPath)) {
    case ListFileKind::Text:
    case ListFileKind::Playlist:
      loadTextFileForImport(fsPath, importOwner());
      return;
    case ListFileKind::Exchange:
      importKvbFile(fsPath);
      return;
    case ListFileKind::Unsupported:
      showMessage(unsupportedListFileMessage(fsPath));
      return;
  }
}

// Asks for the path, settles the file's name (no second suffix on a name
// that has it), asks before an existing file is replaced, and hands the
// export to a worker; the worker reports.
void startExport(ExportChoice choice, bool kavo, WorkerRoutine byVerdict, WorkerRoutine all, WorkerRoutine checked) {
  const std::string path = chooseExportPath();
  if (path.empty()) return;
  const std::string suffix = kavo ? std::string("KVB") : currentSettings()->exportSuffix;
  const std::string file = dialogExportFileName(path, suffix);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 &&
      !askOkCancel(gbkFromUtf8("文件“") + gbkFromUtf8(file) + gbkFromUtf8("”已存在，要替换它吗？"))) {
    return;
  }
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
  if (!launchWorker(key, 0, file, suffix, word).started) {
    StatusLine::SetText(gbkFromUtf8("节目源导出失败！错误信息:导出任务未能启动（程序正在退出或无法创建线程）。"));
  }
}

}  // namespace

void importFromFileDialog() {
  const QString chosen = QFileDialog::getOpenFileName(importOwner());
  if (chosen.isEmpty()) return;
  importFileByKind(QFile::encodeName(chosen).toStdString());
}

void openManualEntry() {
  // Bytes left by a file import the user closed belong to that file, not
  // to a new list typed by hand.
  ImportBuffer().clear();
  ManualEntryFlag() = true;
  openEncodingWindow(importOwner());
}

void startTextExport(ExportChoice choice) {
  startExport(choice, false, WorkerRoutine::TextExportByVerdict, WorkerRoutine::TextExportAll,
              WorkerRoutine::TextExportChecked);
}

void startKavoExport(ExportChoice choice) {
  // The .KVB export has no invalid-rows command; the menu never asks for it.
  startExport(choice, true, WorkerRoutine::KavoExportByVerdict, WorkerRoutine::KavoExportAll,
              WorkerRoutine::KavoExportChecked);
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
    const auto began = std::chrono::steady_clock::now();
    const CheckRunOutcome outcome = runCheck(rows, mode, engine, surface, jobRunner(), stop);
    noticeCheckEnd(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
                   outcome.count);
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
  auto* main = dynamic_cast<MainWindow*>(gridView());
  {
    SettingsWindow window(page, main);
    window.exec();
  }
  // New share settings take effect at once; unchanged ones leave the served list alone.
  if (main != nullptr) followShareSettings(*main, ShareFailureShown::AsMessage);
  if (main != nullptr) followMaintenanceSettings(*main);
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

void importDroppedFile(int count, int, const std::string& path, const std::string&) {
  if (count != 1) return;
  importFileByKind(path);
}

}  // namespace tivora
