// The grid's rows of a run in the program, with what each came to kept:
// the counts by verdict and by reason and the valid rows' delays, for the
// picture a run ends with and for the scheduled upkeep's counts.
#pragma once

#include <chrono>

#include "checker/grid_check_rows.h"
#include "checker/run_summary.h"

namespace tivora {

class SummarisedGridRows final : public GridCheckRows {
 public:
  using GridCheckRows::GridCheckRows;
  StoreStatus recordCheck(const CheckRecord& record, int keepPerSource) override {
    collector_.checkStored(record);
    return GridCheckRows::recordCheck(record, keepPerSource);
  }
  void rowFinished(const CheckRow& row, const RowOutcome& outcome) override {
    collector_.rowFinished(outcome.text, outcome.reason.text);
    GridCheckRows::rowFinished(row, outcome);
  }
  CheckRunSummary summary(std::chrono::steady_clock::time_point began, bool stopped) const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    return collector_.summary(elapsed.count(), stopped);
  }

 private:
  RunSummaryCollector collector_;
};

}  // namespace tivora
