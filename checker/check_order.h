// The order a check run starts its rows in: the ones expected to take
// longest first, from what the history says of each row's latest checks,
// so that a run of many probes at once does not end waiting for a few
// silent sources it started last.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/sidecar/check_history.h"
#include "store/sidecar/recent_outcomes.h"

namespace tivora {

// A row as a run plans its order, before it takes it.
struct PlannedRow {
  long long id = 0;
  std::string address;  // GBK, as the row shows it
  // The latest checks of exactly this record (its ID and address both);
  // empty when there are none.
  RecentOutcomes recent;
  CheckReason latestReason = CheckReason::None;
};

// How long a row's first look is expected to take. A run starts Long rows
// first, then Unknown, Plays and FailsFast ones: a row that played last
// time takes its time to the first picture, one that failed at once next
// to none, so the run ends on those. Within a class HLS playlists (".m3u8")
// go first, as their first picture needs two requests and their players
// take longer to let go; list order within that.
enum class ExpectedTurn { Long = 0, Unknown = 1, Plays = 2, FailsFast = 3 };

// Long: the latest check waited its whole wait (超时, or no picture came
// within it). Unknown: no checks, or one of the latest timed out, though
// not the last, or the picture check watched it for a while. Plays: it
// played the last time; FailsFast: it failed at once.
ExpectedTurn expectedTurnOf(RecentOutcomes recent, CheckReason latestReason);

// Fills in the latest checks of each planned row from the sidecar at
// `sidecarPath` (rows in ascending ID order); with no sidecar, or one that
// cannot be read, the rows keep none and go in list order.
void readPlannedHistory(const std::string& sidecarPath, std::vector<PlannedRow>* plan);

}  // namespace tivora
