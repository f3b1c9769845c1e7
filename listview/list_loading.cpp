#include "listview/list_loading.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/text_rules.h"
#include "common/ui_dispatch.h"
#include "common/uptime.h"
#include "listview/grid_view_port.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/source_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

void setColumns(bool centreHeaders) {
  struct Spec {
    const char* caption;
    int width;
  };
  static const Spec kSpecs[SourceGrid::kColumnCount] = {
      {"", 20},          {"ID", 40},         {"节目名称", 190}, {"直播地址", 200},
      {"添加时间", 120}, {"检测信息", 140}, {"ID", 0},          {"分组", 110},
      {"频道", 110},     {"原因", 140},     {"稳定性", 60},
  };
  SourceGrid& grid = sourceGrid();
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) {
    GridColumn column;
    column.caption = gbkFromUtf8(kSpecs[c].caption);
    column.width = kSpecs[c].width;
    column.checkBoxes = (c == 0);
    if (centreHeaders && c <= 4) column.headerAlignment = HeaderAlignment::Centre;
    grid.setColumn(c, std::move(column));
  }
}

void processPendingEvents() {
  if (GridViewPort* view = gridView()) view->processPendingEvents();
}

}  // namespace

unsigned verdictColour(const Settings& s, std::string_view verdict) {
  static const std::string kInvalid = gbkFromUtf8("失效");
  static const std::string kTimeout = gbkFromUtf8("超时");
  static const std::string kValid = gbkFromUtf8("有效");
  unsigned colour = static_cast<unsigned>(s.defaultColor);
  if (textEquals(verdict, kInvalid)) colour = static_cast<unsigned>(s.invalidColor);
  if (textEquals(verdict, kTimeout)) colour = static_cast<unsigned>(s.timeoutColor);
  if (containsIgnoreCase(verdict, kValid)) colour = static_cast<unsigned>(s.validColor);
  return colour;
}

unsigned verdictColour(std::string_view verdict) { return verdictColour(*currentSettings(), verdict); }

void colourRowByVerdict(int row, std::string_view verdict) {
  sourceGrid().setRowColour(row, verdictColour(verdict));
}

void setUpGrid() {
  SourceGrid& grid = sourceGrid();
  grid.replaceRows({});
  setColumns(true);
}

StoreStatus buildGridRows(DbConnection& connection, std::vector<GridRow>* rows, StoreStatus* groupsStatus) {
  // Cleared, not shrunk: a vector that held an earlier list keeps its memory.
  rows->clear();
  const std::shared_ptr<const Settings> settings = currentSettings();
  // The groups and the stability live beside the table; without them the
  // list still loads. The table's rows come in ID order, and the reader
  // steps through the sidecar's alongside.
  SourceGroups groups;
  SourceGroups tvgIds;
  StabilityReader stability;
  const StoreStatus extras = sidecarLoadExtras(connection, &groups, &tvgIds, &stability);
  long long position = 0;
  StoreStatus s = SourceRepository(connection).loadAll([rows](std::size_t count) { rows->reserve(count); },
                                                       [&](SourceRecord& r) {
                                                         GridRow& row = rows->emplace_back();
                                                         row.text[0] = formatInteger(++position);
                                                         row.text[6] = groups.groupOf(r.id, r.address);
                                                         row.tvgId = tvgIds.groupOf(r.id, r.address);
                                                         if (const auto recent =
                                                                 stability.recentOf(r.id, r.address, &row.reason)) {
                                                           row.stability = *recent;
                                                         }
                                                         row.text[1] = std::move(r.name);
                                                         row.text[2] = std::move(r.address);
                                                         row.text[3] = std::move(r.time);
                                                         row.text[4] = std::move(r.verdict);
                                                         row.colour = verdictColour(*settings, row.text[4]);
                                                         row.text[5] = formatInteger(r.id);
                                                         row.id = r.id;
                                                       });
  if (groupsStatus) *groupsStatus = extras ? stability.status() : extras;
  if (!s) rows->clear();
  return s;
}

namespace {
// The vector the last reload replaced, kept with its memory for the next
// one: filling memory that is already mapped is much quicker than mapping
// new memory for a list of 100,000 rows.
std::mutex gSpareMutex;
std::vector<GridRow> gSpareRows;
}  // namespace

namespace {

std::function<void()>& snapshotHook() {
  static std::function<void()> hook;
  return hook;
}

// One reload at a time, on the UI thread: a reload asked for while one runs
// runs once more after it, and everyone who asked hears when that one ends.
struct UiReloads {
  bool running = false;
  bool again = false;
  std::vector<std::function<void(bool)>> waiting;  // told once the next reload ends
};
UiReloads& uiReloads() {
  static UiReloads state;
  return state;
}

// Serialises reloads where there is no UI thread (the companion, tests).
std::mutex gReloadMutex;

bool reloadNow(bool onUi) {
  if (hasProbe()) return false;
  GridViewPort* view = gridView();
  SourceGrid& grid = sourceGrid();
  const std::uint64_t t0 = uptimeMs();
  std::vector<GridRow> rows;
  {
    std::lock_guard<std::mutex> lock(gSpareMutex);
    rows.swap(gSpareRows);
  }
  // From here on the grid keeps what changes, to apply it to what is read.
  const ReloadTicket ticket = grid.beginReload();
  StoreStatus loaded, groupsLoaded;
  auto build = [&] {
    loaded = buildGridRows(SourceStore(), &rows, &groupsLoaded);
    if (const auto& hook = snapshotHook()) hook();
  };
  if (onUi && view != nullptr) {
    std::atomic<bool> done{false};
    const std::optional<JobHandle> job = jobRunner().start("reload", [&](const StopToken&) {
      build();
      done.store(true);
      postToUi([] {});  // wakes the waiting loop
    });
    if (job) {
      view->waitWhileResponsive([&] { return done.load(); });
    } else {
      build();
    }
  } else {
    build();
  }
  if (!loaded) {
    grid.abandonReload(ticket);
    StatusLine::SetText(gbkFromUtf8("列表载入失败，保留原有列表。错误信息:") + loaded.text());
    return false;
  }

  // The old rows stay until the new ones replace them in one step, so a job
  // reading the grid meanwhile (an export, the check run) finds one list or
  // the other, never an emptied one.
  StatusLine::SetText(gbkFromUtf8("清理列表中..."));
  setColumns(false);
  StatusLine::SetText(gbkFromUtf8("列表清理完成"));
  processPendingEvents();
  StatusLine::SetText(gbkFromUtf8("检测到 ") + formatInteger(static_cast<long long>(rows.size())) +
                      gbkFromUtf8(" 条数据正在载入中请耐心等待...."));
  std::vector<GridRow> old;
  if (!grid.finishReload(ticket, std::move(rows), &old)) return false;
  old.clear();
  {
    std::lock_guard<std::mutex> lock(gSpareMutex);
    if (old.capacity() > gSpareRows.capacity()) gSpareRows.swap(old);
  }
  if (view) view->untickCheckAllBox();
  const long long loadedCount = grid.rowCount() - 1;
  const double seconds = static_cast<double>(uptimeMs() - t0) / 1000.0;
  StatusLine::SetText(gbkFromUtf8("数据载入完毕！ 共载入节目源:") + formatInteger(loadedCount) +
                      gbkFromUtf8("条  耗时:") + formatSeconds(seconds) + gbkFromUtf8("秒"));
  if (!groupsLoaded) StatusLine::SetText(groupsLoaded.text());
  return true;
}

// On the UI thread: runs a reload now, or once after the running one.
void reloadOnUi(std::function<void(bool)> done) {
  UiReloads& state = uiReloads();
  if (done) state.waiting.push_back(std::move(done));
  if (state.running) {
    state.again = true;
    return;
  }
  state.running = true;
  bool ran = false;
  do {
    state.again = false;
    std::vector<std::function<void(bool)>> told;
    told.swap(state.waiting);
    ran = reloadNow(true);
    for (auto& tell : told) tell(ran);
  } while (state.again);
  state.running = false;
}

// A job's wait for the reload it asked of the UI thread.
struct ReloadWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  bool reloaded = false;
};

}  // namespace

bool reloadList() {
  if (onUiThread()) {
    bool reloaded = false;
    reloadOnUi([&reloaded](bool ran) { reloaded = ran; });
    return reloaded;
  }
  if (!uiPosterInstalled()) {
    std::lock_guard<std::mutex> lock(gReloadMutex);
    return reloadNow(false);
  }
  // A job's reload runs on the UI thread, in turn with the user's.
  auto wait = std::make_shared<ReloadWait>();
  postToUi([wait] {
    reloadOnUi([wait](bool ran) {
      std::lock_guard<std::mutex> lock(wait->mutex);
      wait->finished = true;
      wait->reloaded = ran;
      wait->cv.notify_all();
    });
  });
  const StopToken& stop = currentStopToken();
  std::unique_lock<std::mutex> lock(wait->mutex);
  // Gives up when the job is asked to stop: the UI thread may no longer turn.
  while (!wait->finished && !stop.stopRequested()) wait->cv.wait_for(lock, std::chrono::milliseconds(50));
  return wait->finished && wait->reloaded;
}

void setReloadSnapshotHook(std::function<void()> hook) { snapshotHook() = std::move(hook); }

}  // namespace tivora
