/*
 * Runs the text and exchange-file exports as worker routines. registerExportRoutines ties each
 * routine key to a selection and to one of two job functions, which read the grid through row
 * sources and pass them to the writer. For text, channel renaming and best-first ordering are
 * optional layers over the grid source; they live on the job's stack, so the writer has to finish
 * before the job returns. Progress and errors go to the status line.
 */
#include "export/export_jobs.h"

#include "app/worker_launcher.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "export/best_first.h"
#include "export/grid_row_source.h"
#include "export/kavo_export.h"
#include "export/text_export.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

ExportFilter filterFor(ExportSelection selection, const std::string& word) {
  ExportFilter filter;
  filter.selection = selection;
  // For the other selections the word is ignored, even when the caller passes one.
  if (selection == ExportSelection::ByVerdict) filter.word = word;
  return filter;
}

void setStatus(const std::string& text) { StatusLine::SetText(text); }

}  // namespace

void runTextExportJob(ExportSelection selection, const std::string& file, const std::string& suffix,
                      const std::string& word) {
  // Holding the pointer keeps one set of settings alive and in force for the whole job.
  const std::shared_ptr<const Settings> settings = currentSettings();
  GridRowSource grid(sourceGrid());
  ChannelNameRowSource renamed(grid);
  // The cast gives both branches one type, so `rows` refers to one of the two sources without a
  // copy.
  ExportRowSource& rows = settings->exportChannelNames == 1 ? static_cast<ExportRowSource&>(renamed) : grid;
  // A default status counts as success, so SayAfter stays silent when no attributes are read.
  StoreStatus extrasRead;
  if (suffix == kPlaylistSuffix || settings->exportChannelNames == 1) {
    // The playlist gives back what imported playlists said of the rows.
    auto extras = std::make_shared<PlaylistExtrasTable>();
    extrasRead = sidecarLoadPlaylistExtras(SourceStore(), extras.get());
    grid.setPlaylistExtras(std::move(extras));
  }
  // Written without them, the file is said to lack them after the run's own end text.
  struct SayAfter {
    // Refers to extrasRead, which is declared earlier and so outlives it. The destructor runs on
    // both ways out, after the writer's last status text.
    const StoreStatus& status;
    ~SayAfter() {
      if (!status) setStatus(status.text());
    }
  } sayAfter{extrasRead};
  // The limit per name is applied by the ordering, so a limit of 3 takes the longer way even with
  // best-first switched off; 0 means no limit.
  if (settings->exportBestFirst != 1 && settings->exportPerName == 0) {
    runTextExportToFile(rows, filterFor(selection, word), file, settings->exportSeparator, suffix, setStatus);
    return;
  }
  // Best first by the check history; without it the list's order stays.
  std::vector<CheckRecord> history;
  if (StoreStatus s = sidecarLoadHistory(SourceStore(), 0, kStabilityWindow, &history); !s) setStatus(s.text());
  BestFirstRowSource ordered(rows, filterFor(selection, word), std::move(history), settings->exportPerName);
  // `ordered` has already applied the selection, so the writer gets a default filter.
  runTextExportToFile(ordered, ExportFilter{}, file, settings->exportSeparator, suffix, setStatus);
}

void runKavoExportJob(ExportSelection selection, const std::string& file, const std::string& word) {
  GridRowSource rows(sourceGrid());
  // Only to say which rows' playlist attributes the exchange file leaves out.
  auto extras = std::make_shared<PlaylistExtrasTable>();
  // The result is not looked at: a failed read costs the report its details, not the export.
  sidecarLoadPlaylistExtras(SourceStore(), extras.get());
  rows.setPlaylistExtras(std::move(extras));
  const StopToken& stop = currentStopToken();
  // The writer asks the lambda while it runs, so a stop requested midway is noticed.
  const ExportOutcome outcome = runKavoExportToFile(rows, filterFor(selection, word), file, ExchangeConnection(),
                                                   setStatus, [&stop] { return stop.stopRequested(); });
  if (outcome.connectionFailed) {
    // Only the literal is converted to GBK; the status text is appended as it comes.
    showMessage(gbkFromUtf8("数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:") +
                outcome.status.text());
  }
}

void registerExportRoutines() {
  struct Entry {
    WorkerRoutine key;
    bool kavo;
    ExportSelection selection;
  };
  static const Entry kEntries[] = {
      {WorkerRoutine::TextExportByVerdict, false, ExportSelection::ByVerdict},
      {WorkerRoutine::TextExportAll, false, ExportSelection::AllRows},
      {WorkerRoutine::TextExportChecked, false, ExportSelection::CheckedRows},
      {WorkerRoutine::KavoExportByVerdict, true, ExportSelection::ByVerdict},
      {WorkerRoutine::KavoExportAll, true, ExportSelection::AllRows},
      {WorkerRoutine::KavoExportChecked, true, ExportSelection::CheckedRows},
  };
  for (const Entry& e : kEntries) {
    // Each routine carries its own copy of its table entry. The number and the last text a worker
    // is given are not used by exports.
    registerWorkerRoutine(e.key, [e](long long, const std::string& file, const std::string& suffix,
                                     const std::string& word, const std::string&) {
      if (e.kavo) {
        // The suffix concerns text exports alone, where kPlaylistSuffix turns on the reading of
        // playlist attributes.
        runKavoExportJob(e.selection, file, word);
      } else {
        runTextExportJob(e.selection, file, suffix, word);
      }
    });
  }
}

}  // namespace tivora
