/*
 * Writes checks one at a time through a connection that append opens on first need and drops after
 * a failure, so the next call opens it again.
 */
#include "store/sidecar/check_history_log.h"

#include "store/sidecar/sidecar_upkeep.h"

namespace tivora {

CheckHistoryLog::CheckHistoryLog(const DbConnection& store) : path_(sidecarPathOf(store)) {}

StoreStatus CheckHistoryLog::append(const CheckRecord& record, int keepPerSource, RecentOutcomes* recent) {
  if (path_.empty()) return {};
  if (!repo_) {
    if (StoreStatus s = SidecarRepository::open(path_, SidecarRepository::OpenMode::CreateIfMissing, &repo_); !s) {
      return s;
    }
  }
  std::vector<RecentOutcomes> after;
  StoreStatus s = repo_->appendHistory({record}, keepPerSource, &after);
  // One record goes in, so the first entry belongs to its source.
  if (s && recent && !after.empty()) *recent = after.front();
  // A connection that failed once is opened afresh for the next check.
  if (!s) repo_.reset();
  return s;
}

}  // namespace tivora
