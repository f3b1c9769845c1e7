// The upkeep `tivora-cli serve` runs on a schedule while it serves: the
// subscriptions' update, then the check (the `check` command's own run),
// then the optional prune of the sources dead in their latest N checks.
// One thread does them in turn, so no run starts while another is going;
// each next time is the last run's end plus its interval, and the last
// runs are kept in the sidecar so a restart goes on from them.
//
// Thread safety: start and stop from one thread; statusJson and statusPage
// from any (the server's threads).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/job_runner.h"
#include "store/sidecar/sidecar_repository.h"
#include "tools/store_check.h"

namespace tivora::cli {

// "30m", "6h", "2s", "1d" (or "500ms") in milliseconds; false when the text
// is no such duration or is shorter than a second.
bool parseDuration(const std::string& text, long long* milliseconds);

struct ScheduleOptions {
  std::string storePath;
  long long updateEveryMs = 0;  // 0: the subscriptions are not updated
  long long checkEveryMs = 0;   // 0: no check
  int pruneDeadInLast = 0;      // after each check; 0: no prune
  StoreCheckRequest check;      // its path is storePath
};

class ServeSchedule {
 public:
  ServeSchedule() = default;
  ~ServeSchedule();  // stops
  ServeSchedule(const ServeSchedule&) = delete;
  ServeSchedule& operator=(const ServeSchedule&) = delete;

  // Reads the last runs from the sidecar and starts the schedule's thread
  // (once per object). A failure (UTF-8) when the sidecar cannot be read.
  std::string start(const ScheduleOptions& options);
  // Ends a run in progress (every verdict stored so far stays) and waits
  // for the thread.
  void stop();

  // What GET /status gives: the last runs, their counts, the next times,
  // whether one is going (UTF-8 JSON).
  std::string statusJson() const;
  // The same as a small page in Chinese, with the playlist's address.
  std::string statusPage(const std::string& playlistAddress) const;

 private:
  using Run = SidecarRepository::MaintenanceRun;
  enum Kind { Update = 0, Check = 1, Prune = 2, kKinds = 3 };
  void loop(const StopToken& stop);
  Run runUpdate(const StopToken& stop);
  Run runCheck(const StopToken& stop);
  Run runPrune();
  void finish(Kind kind, const Run& run, bool stopped);
  long long nextMs(Kind kind) const;  // with mutex_ held; 0: not scheduled

  ScheduleOptions options_;
  mutable std::mutex mutex_;
  Run last_[kKinds];
  bool have_[kKinds] = {};
  int running_ = -1;  // the kind under way, -1 for none
  long long runs_[kKinds] = {};  // runs begun since the start
  JobRunner runner_;
};

}  // namespace tivora::cli
