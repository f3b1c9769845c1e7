// The latest outcomes of a table's sources, read from the sidecar while the
// table's rows are walked in ID order: one statement steps through the
// sidecar's rows alongside, so a reload keeps no copy of them.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "store/sidecar/check_history.h"
#include "store/sidecar/recent_outcomes.h"
#include "store/store_status.h"

namespace tivora {

class SidecarRepository;

class StabilityReader {
 public:
  // A reader that knows no sources.
  StabilityReader();
  ~StabilityReader();
  StabilityReader(StabilityReader&& other) noexcept;
  StabilityReader& operator=(StabilityReader&& other) noexcept;

  // Starts reading the sidecar `repo` (kept open by the reader); with no
  // sidecar the reader knows no sources and this succeeds.
  static StoreStatus open(std::unique_ptr<SidecarRepository> repo, StabilityReader* out);

  // The outcomes of the record with this ID and address; nothing when the
  // sidecar knows no checks of exactly that record. Asked in ascending ID
  // order each sidecar row is read once; an ID lower than the one before
  // starts the read again from there.
  // `latestReason`, when given, gets why the latest check ended (None
  // when unknown).
  std::optional<RecentOutcomes> recentOf(long long id, std::string_view address,
                                         CheckReason* latestReason = nullptr);

  // The first failure met while reading; after one the reader knows no
  // more sources.
  const StoreStatus& status() const { return status_; }

 private:
  void restartAt(long long id);
  void step();

  // The sidecar and the statement prepared on it, let go together.
  struct Source;
  std::unique_ptr<Source> source_;
  StoreStatus status_;
  long long asked_ = 0;  // the last ID asked for
  bool haveRow_ = false; // the row below is read and not passed yet
  bool done_ = true;
  long long rowId_ = 0;
  long long rowKey_ = 0;
  long long rowPacked_ = 0;
  CheckReason rowReason_ = CheckReason::None;
};

}  // namespace tivora
