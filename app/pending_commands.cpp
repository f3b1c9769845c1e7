// The commands the menus reach: imports, exports, check runs, the external
// player and the settings window.
#include "app/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

#include "app/desktop_notice.h"
#include "app/main_window.h"
#include "app/maintenance.h"
#include "app/run_summary_window.h"
#include "app/shared_list.h"
#include "app/worker_launcher.h"
#include "checker/check_run.h"
#include "checker/summarised_grid_rows.h"
#include "checker/grid_check_rows.h"
#include "checker/run_summary.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/last_folders.h"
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
#include "store/sidecar/sidecar_upkeep.h"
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
  const std::string suffix = kavo ? std::string("KVB") : currentSettings()->exportSuffix;
  const ExportFileKind kind = kavo                                 ? ExportFileKind::Kavo
                              : suffix == std::string(kPlaylistSuffix) ? ExportFileKind::Playlist
                                                                       : ExportFileKind::Text;
  const std::string path = chooseExportPath(kind);
  if (path.empty()) return;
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

// Set when the user closes the window during a run: that run's end shows no picture.
std::atomic<bool> closingDuringRun{false};

// A run over more than kRunSummaryMinRows rows ends with its picture,
// unless the settings turned it off or the program is closing.
void showRunSummaryAfter(const CheckRunSummary& summary, const StopToken& stop) {
  if (summary.total() <= kRunSummaryMinRows || stop.stopRequested()) return;
  if (currentSettings()->showRunSummary != 1) return;
  postToUi([summary] {
    if (!closingDuringRun.load()) showRunSummary(summary, dynamic_cast<QWidget*>(gridView()));
  });
}

}  // namespace

std::unique_ptr<QFileDialog> makeImportDialog(QWidget* parent) {
  std::string folder = lastFolder(FolderKind::Lists);
  if (folder.empty()) folder = lastFolder(FolderKind::ExchangeFiles);
  auto dialog = std::make_unique<QFileDialog>(parent, QString(), QFile::decodeName(QByteArray::fromStdString(folder)));
  // Qt's own dialog: its texts come from Qt's Chinese catalogue.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({QStringLiteral("节目源文件 (*.txt *.tv *.m3u *.m3u8 *.KVB *.kvb)"),
                          QStringLiteral("文本列表 (*.txt *.tv)"), QStringLiteral("播放列表 (*.m3u *.m3u8)"),
                          QStringLiteral("Kavo格式 (*.KVB *.kvb)"), QStringLiteral("所有文件 (*)")});
  return dialog;
}

void importFromFileDialog() {
  std::unique_ptr<QFileDialog> dialog = makeImportDialog(importOwner());
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
  const std::string path = QFile::encodeName(dialog->selectedFiles().front()).toStdString();
  rememberFolderOf(listFileKind(path) == ListFileKind::Exchange ? FolderKind::ExchangeFiles : FolderKind::Lists, path);
  importFileByKind(path);
}

void openManualEntry() {
  // Bytes left by a file import the user closed belong to that file, not
  // to a new list typed by hand.
  ImportBuffer().clear();
  PendingPlaylistKeep().reset();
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
  if (mode == CheckMode::CheckedRows) {
    bool anyTicked = false;
    sourceGrid().withRows([&](const std::vector<GridRow>& all) {
      anyTicked = std::any_of(all.begin(), all.end(), [](const GridRow& row) { return row.checked; });
    });
    if (!anyTicked) {
      StatusLine::SetText(gbkFromUtf8("没有勾选的节目源，请先勾选要检测的节目源。"));
      return;
    }
  }
  if (!beginCheckRun(mode)) return;
  closingDuringRun.store(false);
  const std::uintptr_t surface = probeSurface();
  const auto job = jobRunner().start("check run", [mode, engine, surface](const StopToken& stop) {
    SummarisedGridRows rows(sourceGrid(), SourceStore());
    const auto began = std::chrono::steady_clock::now();
    const CheckRunOutcome outcome = runCheck(rows, mode, engine, surface, jobRunner(), stop);
    showRunSummaryAfter(rows.summary(began, outcome.stopped), stop);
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

bool confirmCloseDuringCheck() {
  if (isCheckRunIdle()) return true;
  if (!askOkCancel(gbkFromUtf8("检测正在进行，确定退出吗？"))) return false;
  closingDuringRun.store(true);
  stopCheckRun();
  // The window keeps painting (the last verdicts land) but takes no input.
  QEventLoop wait;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &wait, [&wait] {
    if (isCheckRunIdle()) wait.quit();
  });
  poll.start(20);
  if (!isCheckRunIdle()) wait.exec(QEventLoop::ExcludeUserInputEvents);
  return true;
}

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
  const GridRow current = sourceGrid().row(row);
  // The headers the source's playlist named go with it; without a readable
  // sidecar the player opens it with its own.
  PlaylistExtras extras;
  const StoreStatus read = sidecarPlaylistExtrasOf(SourceStore(), current.id, current.text[2], &extras);
  const PlayResult result = playSource(*currentSettings(), current.text[2], programDirectory(),
                                       {extras.userAgent, extras.referrer});
  reapWhenEnded(result.started);
  std::string text = playResultText(result);
  // A started player replaces what an earlier failed start left there.
  if (text.empty() && result.outcome == PlayOutcome::Started) {
    text = gbkFromUtf8("已在播放器中打开: ") + sourceGrid().cellText(row, 2);
  }
  if (!text.empty()) StatusLine::SetText(text);
  if (!read) StatusLine::SetText(read.text());
}

namespace {

// One header asked for, opening on its current value (UTF-8 in and out).
std::optional<std::string> askHeader(const char* name, const std::string& current) {
  TextInputRequest request;
  request.title = gbkFromUtf8("请求头");
  request.prompt = gbkFromUtf8(std::string(name) + "（检测和播放时发送，留空则不发送）：");
  request.okText = gbkFromUtf8("确定(&O)");
  request.cancelText = gbkFromUtf8("取消(&C)");
  request.initial = gbkFromUtf8(current);
  const std::optional<std::string> typed = askText(request);
  if (!typed) return std::nullopt;
  std::string value = utf8FromGbk(*typed);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.pop_back();
  std::size_t first = 0;
  while (first < value.size() && static_cast<unsigned char>(value[first]) <= ' ') ++first;
  return value.substr(first);
}

}  // namespace

void editCurrentSourceHeaders() {
  const GridViewPort* view = gridView();
  const int row = view ? view->currentRow() : 0;
  if (row < 1 || row >= sourceGrid().rowCount()) return;
  const GridRow current = sourceGrid().row(row);
  PlaylistExtras extras;
  if (const StoreStatus s = sidecarPlaylistExtrasOf(SourceStore(), current.id, current.text[2], &extras); !s) {
    // Not knowing what is kept, nothing is written over it.
    StatusLine::SetText(s.text());
    return;
  }
  const std::optional<std::string> userAgent = askHeader("User-Agent", extras.userAgent);
  if (!userAgent) return;
  const std::optional<std::string> referrer = askHeader("Referer", extras.referrer);
  if (!referrer) return;
  const PlaylistExtras changed = withStreamHeaders(extras, {*userAgent, *referrer});
  const StoreStatus s = sidecarReplacePlaylistExtras(SourceStore(), current.id, current.text[2], changed);
  StatusLine::SetText(s ? gbkFromUtf8("请求头已保存：") + current.text[1] : s.text());
}

void importDroppedFile(int count, int, const std::string& path, const std::string&) {
  if (count != 1) return;
  importFileByKind(path);
}

}  // namespace tivora
