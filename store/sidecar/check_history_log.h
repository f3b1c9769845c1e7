// The check history as a check run writes it: one sidecar connection for
// the whole run, opened (and the sidecar made) at the first check, tried
// again after a failure.
//
// Thread safety: one thread at a time (the run serialises its calls).
#pragma once

#include <memory>
#include <string>

#include "store/sidecar/check_history.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;

class CheckHistoryLog {
 public:
  // For the sidecar beside the file `store` has open (none: nothing kept).
  explicit CheckHistoryLog(const DbConnection& store);
  // The sidecar at this path (empty: nothing kept).
  explicit CheckHistoryLog(std::string sidecarPath) : path_(std::move(sidecarPath)) {}

  // Appends one check, keeping at most `keepPerSource` of its source;
  // `recent` (when given) gets the source's latest outcomes after it.
  StoreStatus append(const CheckRecord& record, int keepPerSource, RecentOutcomes* recent = nullptr);

 private:
  std::string path_;
  std::unique_ptr<SidecarRepository> repo_;
};

}  // namespace tivora
