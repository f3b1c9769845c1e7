/*
 * Turns the maintenance settings into a running schedule and supplies the three jobs it calls:
 * updating subscriptions, checking rows and deleting dead ones. followMaintenanceSettings builds a
 * wish from the settings, compares it with gFollowed and, when they differ, stops the schedule and
 * starts it again with a new plan carrying those jobs. Each job records its result in the
 * MaintenanceRun it is handed. A one-second timer owned by the window keeps the strip's permanent
 * text up to date.
 */
#include "app/maintenance.h"

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/app_context.h"
#include "app/desktop_notice.h"
#include "app/main_window.h"
#include "checker/check_state.h"
#include "checker/probe_engine.h"
#include "checker/summarised_grid_rows.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "import/subscriptions.h"
#include "listview/list_loading.h"
#include "store/sidecar/history_filters.h"
#include "store/source_store.h"
#include "uikit/bridge/status_line.h"
#include "uikit/status_line_widget.h"

namespace tivora {
namespace {

// The run's ok follows the overall status, while failed counts the subscriptions whose own fetch
// or status went wrong. Three updates that add 5, add 0 and fail to fetch give sources 3, added 5,
// failed 1.
void scheduledUpdate(const StopToken& stop, MaintenanceRun* run) {
  std::vector<SubscriptionUpdate> updates;
  const StoreStatus s = updateAllSubscriptions(
      SourceStore(), FetchOptions{}, [](const std::string& text) { StatusLine::SetText(text); }, stop, &updates);
  run->ok = static_cast<bool>(s);
  for (const SubscriptionUpdate& u : updates) {
    ++run->sources;
    run->added += u.added;
    if (u.fetchError != FetchError::None || !u.status) ++run->failed;
  }
  if (run->added > 0) reloadList();
  StatusLine::SetText(s ? gbkFromUtf8("定时维护：订阅已更新，新增 " + std::to_string(run->added) + " 条")
                        : gbkFromUtf8("定时维护：更新订阅失败：") + s.text());
}

void scheduledCheck(CheckMode mode, const StopToken& stop, MaintenanceRun* run) {
  // The run goes over the grid: it shows the store's rows first (the grid
  // is empty after start-up until a reload).
  reloadList();
  // A run the user started goes first.
  while (!stop.stopRequested()) {
    // beginCheckRun may refuse even after the idle test passed, so its answer decides; a refusal
    // waits 200 ms and tries again.
    if (isCheckRunIdle() && beginCheckRun(mode)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (stop.stopRequested()) return;
  libvlc_instance_t* engine = probePlayer().instance;
  // runCheck is not reached without a player, so the run begun above is ended by hand:
  // stopRequested is set first, then runActive is cleared.
  if (engine == nullptr) {
    checkState().stopRequested.store(1);
    checkState().runActive.store(0);
    StatusLine::SetText(gbkFromUtf8("定时维护：播放器初始化失败，没有检测。"));
    return;
  }
  // runCheck works through this wrapper, which afterwards yields the valid, invalid and timed-out
  // totals.
  SummarisedGridRows rows(sourceGrid(), SourceStore());
  const auto began = std::chrono::steady_clock::now();
  const CheckRunOutcome outcome = runCheck(rows, mode, engine, probeSurface(), jobRunner(), stop);
  noticeCheckEnd(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
                 outcome.count);
  // One result that could not be saved is enough to make the run not ok, even if every row was
  // checked.
  run->ok = !outcome.stopped && outcome.unsaved == 0;
  run->sources = outcome.count;
  const CheckRunSummary counted = rows.summary(began, outcome.stopped);
  run->valid = counted.valid;
  run->failed = counted.invalid;
  run->timedOut = counted.timedOut;
}

void scheduledPrune(int deadChecks, MaintenanceRun* run) {
  HistoryFilterResult result;
  const StoreStatus s = runHistoryFilter(SourceStore(), HistoryFilter::DeadInLast, deadChecks, &result);
  run->ok = s && result.sidecar;
  run->removed = static_cast<long long>(result.removed.size());
  reloadList();
  if (!s) StatusLine::SetText(gbkFromUtf8("定时维护：删除失效节目源失败：") + s.text());
}

// A number that matches no case leaves the switch and gives AllRows, just as
// MaintenanceRange::AllRows does.
CheckMode modeOf(int range) {
  switch (static_cast<MaintenanceRange>(range)) {
    case MaintenanceRange::InvalidRows:
      return CheckMode::InvalidRows;
    case MaintenanceRange::ValidRows:
      return CheckMode::ValidRows;
    case MaintenanceRange::AllRows:
      break;
  }
  return CheckMode::AllRows;
}

// What the schedule follows; restarted only when this changes.
struct Followed {
  bool on = false;
  int updateMinutes = 0, checkMinutes = 0, range = 0, prune = 0, deadChecks = 0;
  std::string storePath;
  bool operator==(const Followed&) const = default;
};
// The last wish acted on. It is recorded before the start is tried, so it does not prove that the
// schedule runs.
Followed gFollowed;

}  // namespace

void showPermanentStripText(MainWindow& window) {
  AppContext* context = AppContext::current();
  kit::StatusLineWidget* strip = window.statusLine();
  if (context == nullptr || strip == nullptr) return;
  QString text;
  const std::string url = context->sharedList.playlistUrl();
  if (!url.empty()) text = QStringLiteral("共享列表: ") + QString::fromStdString(url);
  if (context->maintenance.started()) {
    if (!text.isEmpty()) text += QStringLiteral("  ");
    if (context->maintenance.running()) {
      text += QStringLiteral("定时维护进行中");
    } else if (const long long next = context->maintenance.nextRunMs(); next > 0) {
      text += QStringLiteral("下次维护: ") +
              QDateTime::fromMSecsSinceEpoch(next).toString(QStringLiteral("MM-dd HH:mm"));
    }
  }
  // The timer asks every second, so an unchanged text is not set again.
  if (strip->permanentText() != text) strip->setPermanentText(text);
}

void followMaintenanceSettings(MainWindow& window) {
  AppContext* context = AppContext::current();
  if (context == nullptr || window.statusLine() == nullptr) return;
  const Settings s = *currentSettings();
  Followed wish;
  wish.on = s.maintenanceOn == 1;
  // The other fields are filled only while maintenance is on. Changing an interval while it is off
  // therefore leaves the wish equal to gFollowed and restarts nothing.
  if (wish.on) {
    wish.updateMinutes = clampMaintenanceMinutes(s.maintenanceUpdateMinutes);
    wish.checkMinutes = clampMaintenanceMinutes(s.maintenanceCheckMinutes);
    wish.range = s.maintenanceCheckRange;
    wish.prune = s.maintenancePrune;
    wish.deadChecks = clampHistoryCount(s.deadChecks);
    wish.storePath = context->sourceStore.filePath();
  }
  // The second half retries a schedule that should run but does not, for example after a failed
  // start with unchanged settings.
  if (!(wish == gFollowed) || (wish.on && !context->maintenance.started())) {
    gFollowed = wish;
    context->maintenance.stop();
    if (wish.on) {
      MaintenancePlan plan;
      plan.sidecarPath = sidecarPathFor(wish.storePath);
      // The LL factor makes the product 64-bit: 90 minutes give 5,400,000 ms, and an int would
      // overflow above 35,791 minutes.
      plan.updateEveryMs = wish.updateMinutes * 60'000LL;
      plan.checkEveryMs = wish.checkMinutes * 60'000LL;
      // With deadChecks 3, prune 1 gives 3 and any other prune value gives 0.
      plan.pruneDeadInLast = wish.prune == 1 ? wish.deadChecks : 0;
      const CheckMode mode = modeOf(wish.range);
      const int deadChecks = wish.deadChecks;
      plan.update = scheduledUpdate;
      plan.check = [mode](const StopToken& stop, MaintenanceRun* run) { scheduledCheck(mode, stop, run); };
      plan.prune = [deadChecks](const StopToken&, MaintenanceRun* run) { scheduledPrune(deadChecks, run); };
      if (StoreStatus started = context->maintenance.start(std::move(plan)); !started) {
        StatusLine::SetText(started.text());
      }
    }
  }
  // The next time moves as runs end: the strip looks again now and then.
  auto* timer = window.findChild<QTimer*>(QStringLiteral("定时维护计时器"));
  // Found by its object name, so repeated calls share one timer. The window is its parent, so the
  // captured reference does not outlive the window.
  if (timer == nullptr) {
    timer = new QTimer(&window);
    timer->setObjectName(QStringLiteral("定时维护计时器"));
    QObject::connect(timer, &QTimer::timeout, &window, [&window] { showPermanentStripText(window); });
    timer->start(1000);
  }
  showPermanentStripText(window);
}

void stopMaintenance() {
  if (AppContext* context = AppContext::current()) context->maintenance.stop();
  // Forgetting the wish makes the next followMaintenanceSettings see a difference and start the
  // schedule again if it is on.
  gFollowed = Followed();
}

}  // namespace tivora
