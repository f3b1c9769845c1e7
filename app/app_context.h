// The application object: owns every process-wide object, binds each to the
// accessor its module offers, and tears them down in reverse order.
//
// Made once in main (and once per test). Creation order: settings, the two
// connections, the grid and the edit memo, the checker's state, the probe
// engine's record, the job runner, the shared list (idle until start-up
// starts it).
#pragma once

#include <chrono>

#include "app/shared_list.h"
#include "checker/check_state.h"
#include "checker/maintenance_schedule.h"
#include "checker/probe_engine.h"
#include "common/job_runner.h"
#include "listview/now_on.h"
#include "listview/row_editing.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/db_connection.h"

namespace tivora {

class AppContext {
 public:
  AppContext();
  // Runs shutdown() when it has not run, then unbinds everything. When jobs
  // outlived shutdown's wait, the caller must end the process instead of
  // destroying the context (see shutdown).
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The context bound now, or null.
  static AppContext* current();

  // Stops the shared list, asks every job to stop and waits up to `wait` for
  // them; then closes the store once no batch holds it, and releases libvlc. True when every job
  // ended; false when some still run (their store operations fail from now
  // on, and the process must end without destroying the context).
  bool shutdown(std::chrono::milliseconds wait = std::chrono::seconds(3));

  SettingsStore settings;
  DbConnection sourceStore;
  DbConnection exchange;
  SourceGrid grid;
  EditMemo editMemo;
  CheckState checkState;
  ProbePlayer probe;
  JobRunner jobs;
  SharedList sharedList;
  MaintenanceSchedule maintenance;  // 定时维护 (app/maintenance.h)
  NowOnGuide nowOn;  // what the kept guide says is on now (listview/now_on.h)

 private:
  bool shutDown_ = false;
  bool jobsEnded_ = true;
};

}  // namespace tivora
