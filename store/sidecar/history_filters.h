// The two filters that go by the check history: sources whose latest N
// checks all failed, and all but the best N sources of each programme
// name. Both read the table and the sidecar, then delete by ID and take
// the removed sources' sidecar entries with them. The program's menu and
// the companion's prune run the same code.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "store/sidecar/source_ranking.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;
class SourceGroups;
struct SourceRecord;

enum class HistoryFilter { DeadInLast, KeepBestPerName };

// The IDs `filter` removes from `records` (ascending ID order) given the
// history (ordered by ID, then oldest first). `tvgIds` (when given: the
// sources' playlist tvg-ids, sidecarLoadTvgIds) name the channel of the
// sources that have one.
std::vector<long long> historyFilterIds(HistoryFilter filter, int count, const std::vector<SourceRecord>& records,
                                        const std::vector<CheckRecord>& history, const SourceGroups* tvgIds = nullptr);

// The checks of the history (ordered by ID, then oldest first) that belong
// to `records` (ascending ID order): those under a record's ID made for its
// present address. Checks of IDs no longer in the table, or kept for
// another address under a reused ID, are left out.
std::vector<CheckRecord> checksOfRecords(const std::vector<SourceRecord>& records,
                                         const std::vector<CheckRecord>& history);

// The RankedSource of each record, its quality from the history.
std::vector<RankedSource> rankSources(const std::vector<SourceRecord>& records,
                                      const std::vector<CheckRecord>& history, const SourceGroups* tvgIds = nullptr);

struct HistoryFilterResult {
  std::vector<long long> removed;  // IDs no longer in the table
  StoreStatus sidecar;             // the sidecar's upkeep after the delete
  bool cancelled = false;          // the confirmation said no
};

// Runs the filter on the store: reads the table and the history, deletes
// the chosen records, then forgets them in the sidecar. A failure to read
// or delete is the result (the table holds what was committed before it);
// the sidecar's upkeep failure goes to `result->sidecar` only.
// `confirm` (when given) hears how many records the filter chose, before any
// is deleted; false leaves the table as it is (result->cancelled).
StoreStatus runHistoryFilter(DbConnection& store, HistoryFilter filter, int count, HistoryFilterResult* result,
                             const std::function<bool(std::size_t chosen)>& confirm = {});

}  // namespace tivora
