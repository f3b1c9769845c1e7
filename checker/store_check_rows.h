// The rows of a check run taken straight from the store, for the
// command-line companion: every record in ascending ID order, verdicts
// stored through the repository, each check kept in the history of the
// sidecar beside the store. No grid, so marks are not shown.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "checker/check_run.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/playlist_extras.h"
#include "store/source_repository.h"

namespace tivora {

class StoreCheckRows : public CheckRows {
 public:
  // `records` in ascending ID order; `ticked` are the IDs a CheckedRows run
  // covers. `finished` hears each row's final verdict and its timings.
  StoreCheckRows(DbConnection& connection, std::vector<SourceRecord> records, std::set<long long> ticked,
                 std::function<void(const CheckRow&, const RowOutcome&)> finished);

  std::optional<CheckRow> nextRow(long long afterId, CheckMode mode) override;
  int countRows(CheckMode mode) override;
  // With the latest checks the sidecar keeps.
  std::vector<PlannedRow> planRows(CheckMode mode) override;
  void showMark(long long id, const std::string& text, std::uint32_t colour) override;
  StoreStatus writeVerdict(long long id, const std::string& text, std::uint32_t colour) override;
  StoreStatus recordCheck(const CheckRecord& record, int keepPerSource) override;
  void rowFinished(const CheckRow& row, const RowOutcome& outcome) override;

  // The delays to the first decoded frame of the valid checks so far.
  const std::vector<long long>& validDelays() const { return validDelays_; }

 private:
  const DbConnection& connection_;
  SourceRepository repository_;
  CheckHistoryLog history_;
  std::vector<long long> validDelays_;
  std::vector<SourceRecord> records_;
  PlaylistExtrasTable extras_;
  std::set<long long> ticked_;
  std::function<void(const CheckRow&, const RowOutcome&)> finished_;
};

}  // namespace tivora
