// The check `tivora-cli check` runs, as a function the served list's
// schedule calls too: the same run engine, jobs and per-host limits.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "checker/check_run.h"
#include "common/job_runner.h"
#include "settings/settings.h"

namespace tivora::cli {

// "all", "invalid", "valid" or "ids:1,5,9".
bool parseCheckSelection(const std::string& text, CheckMode* mode, std::set<long long>* ids);

struct StoreCheckRequest {
  std::string path;
  std::string selection = "all";
  Settings settings = defaultSettings();  // checkWaitMs at least kMinCheckWaitMs
  CheckRunLimits limits;
};

struct StoreCheckResult {
  std::string error;  // UTF-8: the run could not be made (nothing was checked)
  CheckRunOutcome outcome;
  int valid = 0, invalid = 0, timedOut = 0;
  std::vector<long long> validDelays;  // of the valid rows, to their first decoded frame
  std::string closeError;              // UTF-8: the store did not close cleanly
};

// Called on a run thread as each row is done; `outcome.text` is its verdict.
using CheckedRowSink = std::function<void(const CheckRow& row, const RowOutcome& outcome)>;

// Opens the store, checks the chosen rows, stores each verdict as it lands
// and closes the store. `stop` ends the run early; every verdict stored by
// then stays.
StoreCheckResult checkStoreFile(const StoreCheckRequest& request, const StopToken& stop, const CheckedRowSink& onRow);

}  // namespace tivora::cli
