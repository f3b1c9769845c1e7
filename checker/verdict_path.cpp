/*
 * Carries a row's verdict to the store and then its check to the history, keeping track of what
 * could not be saved. claim comes first: extend and record do nothing for a row without a written
 * verdict, while recordLook works without one. Store results pass through note and history results
 * through keep, and tail and fill report what those two gathered.
 */
#include "checker/verdict_path.h"

#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/sidecar/check_history.h"
#include "store/sidecar/sidecar_repository.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

const std::string& separator() {
  static const std::string k = "  ";
  return k;
}

}  // namespace

bool VerdictPath::claim(RowVerdict& row, const std::string& text, std::uint32_t colour) {
  if (row.written) return false;
  // Set before the store is asked, so a failed write still uses up the claim: a return of true
  // means this caller won the row, not that the verdict was stored.
  row.written = true;
  row.text = text;
  row.atMs = utcNowMs();
  const StoreStatus s = rows_.writeVerdict(row.id, text, colour);
  row.stored = static_cast<bool>(s);
  row.gone = s.code() == StoreErrorCode::NotFound;
  note(row.id, s);
  return true;
}

void VerdictPath::extend(RowVerdict& row, const std::string& suffix, std::uint32_t colour) {
  if (!row.written || outcomeOfVerdict(row.text) != CheckOutcome::Valid || suffix.empty()) return;
  row.text += suffix;
  const StoreStatus s = rows_.writeVerdict(row.id, row.text, colour);
  // Replaces the result left by claim: if the longer text fails to store, record skips the row,
  // and if it succeeds it makes up for an earlier failure.
  row.stored = static_cast<bool>(s);
  note(row.id, s);
}

void VerdictPath::record(const RowVerdict& row, const ProbeMeasure& measured, int keepPerSource,
                         CheckReason reason) {
  if (!row.written || !row.stored) return;
  // A non-empty lookText decides the outcome in place of text.
  const std::optional<CheckOutcome> outcome = outcomeOfVerdict(row.lookText.empty() ? row.text : row.lookText);
  if (!outcome) return;
  CheckRecord r;
  r.id = row.id;
  r.addressKey = addressKey(row.address);
  r.atMs = row.atMs;
  r.outcome = *outcome;
  r.reason = reason;
  // For other outcomes the measurements stay at the record's defaults.
  if (*outcome == CheckOutcome::Valid) {
    r.delayMs = measured.delayMs;
    r.width = static_cast<int>(measured.width);
    r.height = static_cast<int>(measured.height);
    r.bitrate = measured.bitrate;
  }
  keep(r, keepPerSource);
}

void VerdictPath::recordLook(const RowVerdict& row, CheckOutcome outcome, int keepPerSource, CheckReason reason) {
  CheckRecord r;
  r.id = row.id;
  r.addressKey = addressKey(row.address);
  // The time of this look, not row.atMs, which claim sets.
  r.atMs = utcNowMs();
  r.outcome = outcome;
  r.reason = reason;
  keep(r, keepPerSource);
}

void VerdictPath::keep(const CheckRecord& r, int keepPerSource) {
  const StoreStatus s = rows_.recordCheck(r, keepPerSource);
  if (s) return;
  ++historyMissed_;
  // A status is true on success, so this branch is taken only until the first failure is kept;
  // later ones are counted but leave the status line alone.
  if (firstHistoryFailure_) {
    firstHistoryFailure_ = s;
    StatusLine::SetText(checkHistoryFailedText() + s.text());
  }
}

void VerdictPath::note(long long id, const StoreStatus& status) {
  // A later verdict of the same row that is stored takes it off again; a
  // row deleted meanwhile is no failure.
  if (status || status.code() == StoreErrorCode::NotFound) {
    unsaved_.erase(id);
    return;
  }
  unsaved_.insert(id);
  if (firstStoreFailure_) {
    firstStoreFailure_ = status;
    StatusLine::SetText(checkStoreFailedText() + status.text());
  }
}

std::string VerdictPath::tail() const {
  std::string text;
  if (!unsaved_.empty()) text += separator() + unsavedVerdictsText(static_cast<int>(unsaved_.size()));
  if (historyMissed_ > 0) text += separator() + historyNotKeptText();
  return text;
}

void VerdictPath::fill(CheckRunOutcome& outcome) const {
  outcome.unsaved = static_cast<int>(unsaved_.size());
  outcome.firstStoreFailure = firstStoreFailure_;
  outcome.historyMissed = historyMissed_;
  outcome.firstHistoryFailure = firstHistoryFailure_;
}

}  // namespace tivora
