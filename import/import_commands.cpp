#include "import/import_commands.h"

#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/worker_launcher.h"
#include "common/file_io.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/text_rules.h"
#include "common/ui_dispatch.h"
#include "import/encoding_window.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "listview/grid_view_port.h"
#include "listview/list_loading.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {
namespace {

// Status texts go to the status line (queued in order from a job); grid
// changes are handed to the UI thread in the same order.
class ProgramImportSink final : public ImportSink {
 public:
  void status(const std::string& gbkText) override { StatusLine::SetText(gbkText); }
  void message(const std::string& gbkText) override { showMessage(gbkText); }
  void reload() override {
    if (!currentStopToken().stopRequested()) reloadList();
  }
  void recordsStored(std::vector<SourceRecord> records) override {
    const std::shared_ptr<const Settings> settings = currentSettings();
    // Handed over in slices, so the UI thread serves input between them.
    constexpr std::size_t kSlice = 2000;
    for (std::size_t first = 0; first < records.size(); first += kSlice) {
      const std::size_t end = std::min(records.size(), first + kSlice);
      auto rows = std::make_shared<std::vector<GridRow>>();
      rows->reserve(end - first);
      for (std::size_t i = first; i < end; ++i) rows->push_back(gridRow(*settings, records[i]));
      postToUi([rows] {
        SourceGrid& grid = sourceGrid();
        long long position = grid.rowCount() - 1;
        for (GridRow& row : *rows) row.text[0] = formatInteger(++position);
        grid.appendRows(std::move(*rows));
      });
    }
  }
  void exchangeRunEnded() override {
    if (GridViewPort* view = gridView()) view->untickCheckAllBox();
  }

 private:
  static GridRow gridRow(const Settings& settings, SourceRecord& r) {
    GridRow row;
    row.colour = verdictColour(settings, r.verdict);
    row.text[1] = std::move(r.name);
    row.text[2] = std::move(r.address);
    row.text[3] = std::move(r.time);
    row.text[4] = std::move(r.verdict);
    row.text[5] = formatInteger(r.id);
    row.id = r.id;
    return row;
  }
};

void ensureTextImportRoutine() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerWorkerRoutine(WorkerRoutine::TextImport,
                          [](long long, const std::string& path, const std::string&, const std::string&,
                             const std::string&) { runTextImportRoutine(path); });
  });
}

}  // namespace

void loadTextFileForImport(const std::string& path, QWidget* owner) {
  std::string bytes;
  if (readWholeFile(path, bytes) != FileReadResult::Read) bytes.clear();
  if (hasPlaylistExtension(path) && isPlaylistText(bytes)) {
    ImportBuffer() = playlistEntryLines(bytes);
    openEncodingWindow(owner, TextEncodingChoice::Utf8);
    return;
  }
  ImportBuffer() = std::move(bytes);
  openEncodingWindow(owner);
}

bool startTextImport(const std::string& path) {
  ensureTextImportRoutine();
  if (launchWorker(WorkerRoutine::TextImport, 0, path).started) return true;
  std::remove(utf8FromGbk(path).c_str());
  showMessage(gbkFromUtf8("无法开始导入：程序正在退出，或无法创建工作线程。"));
  return false;
}

void importKvbFile(const std::string& path) {
  const auto job = jobRunner().start("kavo-import", [path](const StopToken&) {
    ProgramImportSink sink;
    runKavoImport(SourceStore(), ExchangeConnection(), path, sink);
  });
  if (!job) showMessage(gbkFromUtf8("无法开始导入：程序正在退出，或无法创建工作线程。"));
}

void runTextImportRoutine(const std::string& path) {
  ProgramImportSink sink;
  runTextImportFile(SourceStore(), path, sink);
}

}  // namespace tivora
