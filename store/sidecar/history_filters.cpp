/*
 * Pairs table records with their checks in a single merge pass and hands each pair to a visitor,
 * on which the ranking, the filters and checksOfRecords are built. runHistoryFilter loads
 * everything first, chooses the IDs in memory, asks for confirmation, and only then deletes from
 * the table and afterwards from the sidecar.
 */
#include "store/sidecar/history_filters.h"

#include "common/channels/channel_name.h"

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"

namespace tivora {

namespace {

// Each record's checks: those of its ID made for its present address.
template <typename Visit>
void forEachRecordChecks(const std::vector<SourceRecord>& records, const std::vector<CheckRecord>& history,
                         const Visit& visit) {
  // `h` only moves forward, so both lists must ascend by ID. With records 3 and 7 and history IDs
  // 3, 3, 5, 7, record 3 is offered two checks, 5 is skipped and 7 gets one.
  std::size_t h = 0;
  std::vector<CheckRecord> own;
  for (const SourceRecord& r : records) {
    while (h < history.size() && history[h].id < r.id) ++h;
    // The buffer is reused for the next record, so a visitor must copy what it wants to keep. A
    // record without checks is still visited, with an empty list.
    own.clear();
    const long long key = addressKey(r.address);
    for (; h < history.size() && history[h].id == r.id; ++h) {
      if (history[h].addressKey == key) own.push_back(history[h]);
    }
    visit(r, own);
  }
}

}  // namespace

std::vector<CheckRecord> checksOfRecords(const std::vector<SourceRecord>& records,
                                         const std::vector<CheckRecord>& history) {
  std::vector<CheckRecord> out;
  out.reserve(history.size());
  forEachRecordChecks(records, history, [&](const SourceRecord&, const std::vector<CheckRecord>& checks) {
    out.insert(out.end(), checks.begin(), checks.end());
  });
  return out;
}

std::vector<RankedSource> rankSources(const std::vector<SourceRecord>& records,
                                      const std::vector<CheckRecord>& history, const SourceGroups* tvgIds) {
  std::vector<RankedSource> out;
  out.reserve(records.size());
  ChannelCache channels;
  forEachRecordChecks(records, history, [&](const SourceRecord& r, const std::vector<CheckRecord>& checks) {
    const std::string_view tvgId = tvgIds ? tvgIds->groupOf(r.id, r.address) : std::string_view();
    out.push_back({r.id, r.name, {}, qualityOf(checks), channels.channel(r.name, tvgId)});
  });
  return out;
}

std::vector<long long> historyFilterIds(HistoryFilter filter, int count, const std::vector<SourceRecord>& records,
                                        const std::vector<CheckRecord>& history, const SourceGroups* tvgIds) {
  if (filter == HistoryFilter::KeepBestPerName) {
    return idsBeyondBestPerName(rankSources(records, history, tvgIds), count);
  }
  std::vector<long long> out;
  forEachRecordChecks(records, history, [&](const SourceRecord& r, const std::vector<CheckRecord>& checks) {
    if (deadInLast(checks, count)) out.push_back(r.id);
  });
  return out;
}

StoreStatus runHistoryFilter(DbConnection& store, HistoryFilter filter, int count, HistoryFilterResult* result,
                             const std::function<bool(std::size_t chosen)>& confirm) {
  *result = HistoryFilterResult();
  std::vector<SourceRecord> records;
  SourceRepository repository(store);
  if (StoreStatus s = repository.loadAll(&records); !s) return s;
  std::vector<CheckRecord> history;
  // A count below 1 still loads a window of 1; the choice below gets the count as given.
  const int window = filter == HistoryFilter::DeadInLast ? std::max(count, 1) : kStabilityWindow;
  if (StoreStatus s = sidecarLoadHistory(store, 0, window, &history); !s) return s;
  // Stays empty for DeadInLast, whose branch of historyFilterIds does not read it.
  SourceGroups tvgIds;
  if (filter == HistoryFilter::KeepBestPerName) {
    if (StoreStatus s = sidecarLoadTvgIds(store, &tvgIds); !s) return s;
  }
  const std::vector<long long> ids = historyFilterIds(filter, count, records, history, &tvgIds);
  // Asked even when nothing was chosen, so a refusal counts as cancelled with 0 records too.
  if (confirm && !confirm(ids.size())) {
    result->cancelled = true;
    return {};
  }
  if (ids.empty()) return {};
  // The status is held back rather than returned at once, so that the sidecar step runs after a
  // partial delete as well.
  StoreStatus s = repository.deleteIds(ids, &result->removed);
  // What was deleted is forgotten even when a later slice failed.
  result->sidecar = sidecarForgetIds(store, result->removed);
  return s;
}

}  // namespace tivora
