// The one way a check run gives a probed row its verdict: the first verdict
// of a probe stands; the picture-size suffix only extends a valid one; when
// the row ends, its check goes to the history. Each step stores, shows and
// counts as one unit: only the run thread calls it, so no two run at once.
#pragma once

#include <set>
#include <string>

#include "checker/check_run.h"
#include "checker/probe.h"

namespace tivora {

// One probed row's verdict so far.
struct RowVerdict {
  long long id = 0;
  std::string address;
  bool written = false;    // a verdict was claimed
  bool stored = false;     // the store took the latest text
  bool gone = false;       // the store no longer has the row
  std::string text;        // the latest text claimed (what the row shows and stores)
  long long atMs = 0;      // UTC, when the verdict was claimed
  // This look's own verdict when the row keeps a better one of an earlier
  // look; empty when `text` is this look's.
  std::string lookText;
};

class VerdictPath {
 public:
  explicit VerdictPath(CheckRows& rows) : rows_(rows) {}

  // A fresh verdict for the row.
  static RowVerdict begin(const CheckRow& row) {
    RowVerdict v;
    v.id = row.id;
    v.address = row.address;
    return v;
  }

  // Stores and shows `text` as the row's verdict unless it has one already;
  // true when this was the first.
  bool claim(RowVerdict& row, const std::string& text, std::uint32_t colour);
  // Appends `suffix` to a valid verdict and stores the whole text again.
  void extend(RowVerdict& row, const std::string& suffix, std::uint32_t colour);
  // The row is done: a stored verdict becomes one check in the history,
  // with what the probe measured, keeping `keepPerSource` of its source.
  void record(const RowVerdict& row, const ProbeMeasure& measured, int keepPerSource,
              CheckReason reason = CheckReason::None);
  // A look that ended with no verdict stored (its host refused for load)
  // is still one check of the row: `outcome`, now, and why.
  void recordLook(const RowVerdict& row, CheckOutcome outcome, int keepPerSource,
                  CheckReason reason = CheckReason::None);

  // "  N 条检测结果未能保存" and "  检测历史未能保存" while they apply.
  std::string tail() const;
  void fill(CheckRunOutcome& outcome) const;

 private:
  void note(long long id, const StoreStatus& status);
  void keep(const CheckRecord& record, int keepPerSource);

  CheckRows& rows_;
  std::set<long long> unsaved_;
  StoreStatus firstStoreFailure_;
  int historyMissed_ = 0;
  StoreStatus firstHistoryFailure_;
};

}  // namespace tivora
