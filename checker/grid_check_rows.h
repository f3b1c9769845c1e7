// The rows of a check run in the program: the grid's rows, top to bottom;
// marks shown in the grid, verdicts shown in the grid and stored through
// the repository, all addressed by record ID. A verdict the store refused
// shows in the grid with unsavedVerdictMark() after it. Each check goes to
// the history in the sidecar beside the store.
#pragma once

#include "checker/check_run.h"
#include "store/sidecar/check_history_log.h"

namespace tivora {

class SourceGrid;
class DbConnection;

class GridCheckRows : public CheckRows {
 public:
  GridCheckRows(SourceGrid& grid, DbConnection& store) : grid_(grid), store_(store), history_(store) {}

  std::optional<CheckRow> nextRow(long long afterId, CheckMode mode) override;
  int countRows(CheckMode mode) override;
  // With the latest checks the sidecar keeps (not the grid's stability
  // column, which an edited address does not clear).
  std::vector<PlannedRow> planRows(CheckMode mode) override;
  void showMark(long long id, const std::string& text, std::uint32_t colour) override;
  StoreStatus writeVerdict(long long id, const std::string& text, std::uint32_t colour) override;
  StoreStatus recordCheck(const CheckRecord& record, int keepPerSource) override;
  // The view follows the row (see GridViewPort::followRow).
  void nowChecking(long long id) override;

 private:
  SourceGrid& grid_;
  DbConnection& store_;
  CheckHistoryLog history_;
  bool followed_ = false;  // the view follows this run already
};

}  // namespace tivora
