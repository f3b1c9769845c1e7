/*
 * Feeds a check run from records held in memory and passes its results on to the repository and
 * the history. The records are a snapshot: writing a verdict does not alter them, so nextRow,
 * countRows and planRows all judge a row by the verdict it had at construction. All three must
 * fill the fields checkModeCovers reads in the same way, or the count and the plan would disagree
 * with the rows handed out.
 */
#include "checker/store_check_rows.h"

#include <algorithm>

#include "common/gbk.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_upkeep.h"

namespace tivora {

StoreCheckRows::StoreCheckRows(DbConnection& connection, std::vector<SourceRecord> records,
                               std::set<long long> ticked,
                               std::function<void(const CheckRow&, const RowOutcome&)> finished)
    : connection_(connection),
      repository_(connection),
      history_(connection),
      records_(std::move(records)),
      ticked_(std::move(ticked)),
      finished_(std::move(finished)) {
  // Without a readable sidecar the sources go out with libvlc's own headers.
  sidecarLoadPlaylistExtras(connection, &extras_);
}

std::optional<CheckRow> StoreCheckRows::nextRow(long long afterId, CheckMode mode) {
  // Finds the first ID above afterId, which need not exist itself: with IDs 3, 7 and 9, both 3 and
  // 5 lead to 7. The binary search relies on the ascending order.
  auto it = std::upper_bound(records_.begin(), records_.end(), afterId,
                             [](long long id, const SourceRecord& r) { return id < r.id; });
  for (; it != records_.end(); ++it) {
    CheckRow row;
    row.id = it->id;
    // Counted from 1 over all records, including those the mode skips.
    row.position = static_cast<int>(it - records_.begin()) + 1;
    row.checked = ticked_.count(it->id) != 0;
    row.name = it->name;
    row.address = it->address;
    row.verdict = it->verdict;
    if (!checkModeCovers(mode, row)) continue;
    // Looked up by ID and address together; without a match, empty headers go in.
    const PlaylistExtras* extras = extras_.find(row.id, row.address);
    row.mediaOptions = probeMediaOptions(extras ? StreamHeaders{extras->userAgent, extras->referrer} : StreamHeaders{},
                                         utf8FromGbk(currentSettings()->checkUserAgent));
    return row;
  }
  return std::nullopt;
}

int StoreCheckRows::countRows(CheckMode mode) {
  int count = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    CheckRow row;
    row.checked = ticked_.count(records_[i].id) != 0;
    row.verdict = records_[i].verdict;
    if (checkModeCovers(mode, row)) ++count;
  }
  return count;
}

std::vector<PlannedRow> StoreCheckRows::planRows(CheckMode mode) {
  std::vector<PlannedRow> plan;
  for (const SourceRecord& record : records_) {
    CheckRow row;
    row.checked = ticked_.count(record.id) != 0;
    row.verdict = record.verdict;
    if (!checkModeCovers(mode, row)) continue;
    PlannedRow p;
    p.id = record.id;
    p.address = record.address;
    plan.push_back(std::move(p));
  }
  // Runs once the plan is complete, so it is given the covered rows only.
  readPlannedHistory(sidecarPathOf(connection_), &plan);
  return plan;
}

void StoreCheckRows::showMark(long long, const std::string&, std::uint32_t) {}

StoreStatus StoreCheckRows::writeVerdict(long long id, const std::string& text, std::uint32_t) {
  return repository_.updateVerdict(id, text);
}

StoreStatus StoreCheckRows::recordCheck(const CheckRecord& record, int keepPerSource) {
  // Noted before the append, so the delay stays even when the history cannot be written.
  if (record.outcome == CheckOutcome::Valid) validDelays_.push_back(record.delayMs);
  return history_.append(record, keepPerSource);
}

void StoreCheckRows::rowFinished(const CheckRow& row, const RowOutcome& outcome) {
  if (finished_) finished_(row, outcome);
}

}  // namespace tivora
