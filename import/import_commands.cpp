#include "import/import_commands.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/worker_launcher.h"
#include "checker/probe_engine.h"
#include "common/file_io.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/text_rules.h"
#include "common/ui_dispatch.h"
#include "import/encoding_window.h"
#include "import/import_run.h"
#include "import/list_file.h"
#include "import/playlist_reader.h"
#include "listview/grid_view_port.h"
#include "listview/list_loading.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {
namespace {

// New rows handed to the UI thread one slice per turn of its event loop
// (each turn re-posts the next), so input and painting are served between
// slices instead of after all of them. Slices join the grid by ID: a reload
// that read the store after the rows were stored has shown them already,
// and then they are left out.
struct RowFeed {
  std::vector<GridRow> room;
  std::deque<std::vector<GridRow>> slices;  // touched on the UI thread only, once posted
  std::uint64_t storedMark = 0;
  std::mutex mutex;
  std::condition_variable drained;
  bool done = false;

  void finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    drained.notify_all();
  }
  // Gives up when the job is asked to stop: the UI thread may no longer turn.
  void waitDrained(const StopToken& stop) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done && !stop.stopRequested()) drained.wait_for(lock, std::chrono::milliseconds(50));
  }
};

void feedGrid(const std::shared_ptr<RowFeed>& feed) {
  SourceGrid& grid = sourceGrid();
  if (feed->room.capacity() > 0) {
    // The rows given up are moved-from shells: cheap to free here.
    grid.adoptStorage(std::move(feed->room));
    feed->room = {};
  }
  if (feed->slices.empty()) {
    feed->finish();
    return;
  }
  std::vector<GridRow> rows = std::move(feed->slices.front());
  feed->slices.pop_front();
  grid.mergeRows(std::move(rows), feed->storedMark);
  postToUi([feed] { feedGrid(feed); });
}

void fillGridRow(const Settings& settings, SourceRecord& r, GridRow& row) {
  row.colour = verdictColour(settings, r.verdict);
  row.text[1] = std::move(r.name);
  row.text[2] = std::move(r.address);
  row.text[3] = std::move(r.time);
  row.text[4] = std::move(r.verdict);
  row.text[5] = formatInteger(r.id);
  row.id = r.id;
}

// Hands stored records to the grid and waits until the last slice is in.
// `groups` (when given) names each record's group, `tvgIds` its tvg-id.
void feedStoredRows(std::vector<SourceRecord> records, const SourceGroups* groups = nullptr,
                    const SourceGroups* tvgIds = nullptr) {
  SourceGrid& grid = sourceGrid();
  const std::shared_ptr<const Settings> settings = currentSettings();
  auto feed = std::make_shared<RowFeed>();
  // The records are in the store already: a reload begun after this mark
  // reads them.
  feed->storedMark = grid.mark();
  // Storage for the grid's rows and the new ones, its pages touched here
  // rather than on the UI thread.
  std::vector<GridRow> room(static_cast<std::size_t>(std::max(grid.rowCount() - 1, 0)) + records.size());
  room.clear();
  feed->room = std::move(room);
  constexpr std::size_t kSlice = 1000;
  for (std::size_t first = 0; first < records.size(); first += kSlice) {
    const std::size_t end = std::min(records.size(), first + kSlice);
    std::vector<GridRow>& rows = feed->slices.emplace_back();
    rows.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
      GridRow& row = rows.emplace_back();
      if (groups) row.text[6] = groups->groupOf(records[i].id, records[i].address);
      if (tvgIds) row.tvgId = tvgIds->groupOf(records[i].id, records[i].address);
      fillGridRow(*settings, records[i], row);
    }
  }
  records.clear();
  postToUi([feed] { feedGrid(feed); });
  // The run's closing texts follow the rows, as they would in one thread.
  feed->waitDrained(currentStopToken());
}

// Source lines the store did not take, back in an encoding window (as
// typed lines: the list of readings is off) with a word to the user.
void reopenWithUnstoredLines(std::string lines) {
  ImportBuffer() = std::move(lines);
  PendingPlaylistKeep().reset();
  ManualEntryFlag() = true;
  openEncodingWindow(dynamic_cast<QWidget*>(gridView()));
  showMessage(gbkFromUtf8("部分节目源未能保存，未保存的行已放回编码窗口，可稍后再次确定导入。"));
}

// Status texts go to the status line (queued in order from a job); grid
// changes are handed to the UI thread in the same order.
class ProgramImportSink final : public ImportSink {
 public:
  void status(const std::string& gbkText) override { StatusLine::SetText(gbkText); }
  void message(const std::string& gbkText) override { showMessage(gbkText); }
  void textRowsStored(std::vector<SourceRecord> records) override {
    if (currentStopToken().stopRequested() || records.empty()) return;
    if (reloadList()) return;
    // No reload while a check run plays its probes (or the store could not
    // be read again): the new rows join the grid by ID all the same.
    const long long count = static_cast<long long>(records.size());
    SourceGroups groups, tvgIds;
    sidecarLoadGroups(SourceStore(), &groups);  // without them the rows still show
    sidecarLoadTvgIds(SourceStore(), &tvgIds);
    feedStoredRows(std::move(records), &groups, &tvgIds);
    if (hasProbe()) {
      StatusLine::SetText(gbkFromUtf8("节目源导入完毕！ 共导入:") + formatInteger(count) +
                          gbkFromUtf8("条 检测进行中，未刷新列表，新节目源已加到列表末尾"));
    }
  }
  void recordsStored(std::vector<SourceRecord> records) override { feedStoredRows(std::move(records)); }
  void exchangeRunEnded() override {
    if (GridViewPort* view = gridView()) view->untickCheckAllBox();
  }
  void notStored(std::string gbkLines) override {
    // Typed or pasted lines exist nowhere else: they go back to the window.
    postToUi([lines = std::move(gbkLines)]() mutable { reopenWithUnstoredLines(std::move(lines)); });
  }
};

// The playlists of confirmed imports on their way to the run, by hand-over file.
std::mutex& keepsMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, std::shared_ptr<PlaylistKeep>>& keepsOnTheWay() {
  static std::unordered_map<std::string, std::shared_ptr<PlaylistKeep>> keeps;
  return keeps;
}

void ensureTextImportRoutine() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerWorkerRoutine(WorkerRoutine::TextImport,
                          [](long long, const std::string& path, const std::string&, const std::string&,
                             const std::string&) { runTextImportRoutine(path); });
  });
}

}  // namespace

std::shared_ptr<PlaylistKeep>& PendingPlaylistKeep() {
  static std::shared_ptr<PlaylistKeep> keep;
  return keep;
}

void loadTextFileForImport(const std::string& path, QWidget* owner) {
  QPointer<QWidget> guard(owner);
  // Read on a job: a slow disk or a big file must not hold the window.
  const auto job = jobRunner().start("list-file-read", [path, guard](const StopToken& stop) {
    auto read = std::make_shared<ListFileRead>(readListFile(path));
    // The window opens on the reading the bytes are in: a UTF-8 list read
    // as ANSI would be stored garbled by a user who just presses 确定编码.
    TextEncodingChoice reading = firstReadingOfListFile(read->bytes);
    std::shared_ptr<PlaylistKeep> keep;
    if (read->result == FileReadResult::Read && hasPlaylistExtension(path) && isPlaylistText(read->bytes)) {
      keep = std::make_shared<PlaylistKeep>();
      read->bytes = playlistEntryLines(read->bytes, keep.get());
      reading = TextEncodingChoice::Utf8;
    }
    if (stop.stopRequested()) return;
    postToUi([path, guard, read, reading, keep] {
      if (read->result != FileReadResult::Read) {
        showMessage(listFileReadMessage(path, *read));
        return;
      }
      if (!guard) return;
      ImportBuffer() = std::move(read->bytes);
      PendingPlaylistKeep() = keep;
      openEncodingWindow(guard.data(), reading);
    });
  });
  if (!job) showMessage(gbkFromUtf8("无法开始导入：程序正在退出，或无法创建工作线程。"));
}

bool startTextImport(const std::string& path) {
  ensureTextImportRoutine();
  if (std::shared_ptr<PlaylistKeep> keep = std::move(PendingPlaylistKeep())) {
    std::lock_guard<std::mutex> lock(keepsMutex());
    keepsOnTheWay()[path] = std::move(keep);
  }
  PendingPlaylistKeep().reset();
  if (launchWorker(WorkerRoutine::TextImport, 0, path).started) return true;
  {
    std::lock_guard<std::mutex> lock(keepsMutex());
    keepsOnTheWay().erase(path);
  }
  std::remove(path.c_str());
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
  std::shared_ptr<PlaylistKeep> keep;
  {
    std::lock_guard<std::mutex> lock(keepsMutex());
    if (auto it = keepsOnTheWay().find(path); it != keepsOnTheWay().end()) {
      keep = std::move(it->second);
      keepsOnTheWay().erase(it);
    }
  }
  ProgramImportSink sink;
  runTextImportFile(SourceStore(), path, sink, keep.get());
}

}  // namespace tivora
