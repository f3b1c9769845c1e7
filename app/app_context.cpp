#include "app/app_context.h"

#include <atomic>

#include "store/source_store.h"

namespace tivora {

namespace {
std::atomic<AppContext*> gCurrent{nullptr};
}  // namespace

AppContext::AppContext() {
  bindSettingsStore(&settings);
  bindStoreConnections(&sourceStore, &exchange);
  bindSourceGrid(&grid);
  bindEditMemo(&editMemo);
  bindCheckState(&checkState);
  bindProbePlayer(&probe);
  bindJobRunner(&jobs);
  bindNowOnGuide(&nowOn);
  gCurrent.store(this);
}

AppContext::~AppContext() {
  if (!shutDown_) shutdown();
  // Jobs that outlived the wait are joined by the runner's destructor; the
  // program itself never gets here in that case.
  gCurrent.store(nullptr);
  bindNowOnGuide(nullptr);
  bindJobRunner(nullptr);
  bindProbePlayer(nullptr);
  bindCheckState(nullptr);
  bindEditMemo(nullptr);
  bindSourceGrid(nullptr);
  bindStoreConnections(nullptr, nullptr);
  bindSettingsStore(nullptr);
}

AppContext* AppContext::current() { return gCurrent.load(); }

bool AppContext::shutdown(std::chrono::milliseconds wait) {
  shutDown_ = true;
  // Its threads read the store: they end before the store closes.
  sharedList.stop();
  // A scheduled run uses the store and the grid like a job.
  maintenance.stop();
  checkState.stopRequested.store(1);
  jobsEnded_ = jobs.shutdown(wait);
  sourceStore.closeWhenIdle();
  exchange.closeWhenIdle();
  closeProbeEngine();
  return jobsEnded_;
}

}  // namespace tivora
