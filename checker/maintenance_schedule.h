// The upkeep that runs on a schedule: the subscriptions' update, then the
// check, then the optional prune of the sources dead in their latest N
// checks. `tivora-cli serve` runs it while it serves, the program while it
// is open with 定时维护 set; each gives the three actions over its own
// store (the companion its `subscribe update`, `check` and `prune`, the
// program its menus' runs over its own connection).
//
// One thread does the runs in turn, so no run starts while another is
// going; each next time is the last run's end plus its interval, and the
// last runs are kept in the sidecar beside the store, so a restart goes on
// from them. A run cut short by a stop is not kept: the next start does it
// again at once.
//
// Thread safety: start and stop from one thread; the readers from any.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/job_runner.h"
#include "store/sidecar/sidecar_repository.h"

namespace tivora {

// "30m", "6h", "2s", "1d" (or "1500ms") in milliseconds; false when the
// text is no such duration or is shorter than a second.
bool parseDuration(const std::string& text, long long* milliseconds);

using MaintenanceRun = SidecarRepository::MaintenanceRun;

struct MaintenancePlan {
  std::string sidecarPath;      // where the last runs are kept
  long long updateEveryMs = 0;  // 0: the subscriptions are not updated
  long long checkEveryMs = 0;   // 0: no check
  int pruneDeadInLast = 0;      // after each whole check; 0: no prune
  // Each fills the counts and `ok` of its run; the schedule its kind and
  // times. They run on the schedule's thread and look at the token.
  std::function<void(const StopToken&, MaintenanceRun*)> update, check, prune;
};

class MaintenanceSchedule {
 public:
  MaintenanceSchedule() = default;
  ~MaintenanceSchedule();  // stops
  MaintenanceSchedule(const MaintenanceSchedule&) = delete;
  MaintenanceSchedule& operator=(const MaintenanceSchedule&) = delete;

  // Reads the last runs from the sidecar and starts the schedule's thread
  // (a runner of its own). A failure (GBK) when the sidecar cannot be read
  // or no thread could be made; nothing runs then.
  StoreStatus start(MaintenancePlan plan);
  // Ends a run in progress (its actions stop at their token) and waits for
  // the thread.
  void stop();
  bool started() const;

  // The earliest next run (UTC ms since 1970; now when one is due), 0 with
  // nothing scheduled; whether a run is under way.
  long long nextRunMs() const;
  bool running() const;

  // GET /status: the last runs, their counts, the next times, whether one
  // is going (UTF-8 JSON).
  std::string statusJson() const;
  // The same as a small page in Chinese (UTF-8), with the list's address.
  std::string statusPage(const std::string& playlistAddress) const;

 private:
  enum Kind { Update = 0, Check = 1, Prune = 2, kKinds = 3 };
  void loop(const StopToken& stop);
  bool runOne(Kind kind, const StopToken& stop);  // whether it ended whole
  long long nextMs(Kind kind) const;  // with mutex_ held; 0: not scheduled, 1: due at once

  MaintenancePlan plan_;
  mutable std::mutex mutex_;
  MaintenanceRun last_[kKinds];
  bool have_[kKinds] = {};
  int running_ = -1;             // the kind under way, -1 for none
  long long runs_[kKinds] = {};  // runs begun since the start
  std::string notKept_;  // why the last run was not kept in the sidecar (UTF-8)
  std::unique_ptr<JobRunner> runner_;
};

}  // namespace tivora
