/*
 * Orders export rows by how well their sources did in past checks. orderBestFirst gathers each
 * row's checks, has bestFirstOrder rank them and rebuilds the list from the positions it returns.
 * BestFirstRowSource applies this to the rows of another source, and bestFirstServedOrder wraps it
 * in a hook that reads the history again on each call.
 */
#include "export/best_first.h"

#include <algorithm>
#include <memory>

#include "common/channels/channel_name.h"
#include "export/store_state.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/source_ranking.h"

namespace tivora {

void orderBestFirst(std::vector<ServedRow>& rows, const std::vector<CheckRecord>& history, int perName) {
  std::vector<RankedSource> ranked;
  ranked.reserve(rows.size());
  ChannelCache channels;
  std::vector<CheckRecord> own;
  for (const ServedRow& row : rows) {
    own.clear();
    const long long key = addressKey(row.address);
    // The binary search relies on `history` being sorted by ID; in any other order checks would be
    // missed.
    auto it = std::lower_bound(history.begin(), history.end(), row.id,
                               [](const CheckRecord& r, long long id) { return r.id < id; });
    for (; it != history.end() && it->id == row.id; ++it) {
      if (it->addressKey == key) own.push_back(*it);
    }
    ranked.push_back({row.id, row.name, row.group, qualityOf(own), channels.channel(row.name, row.tvgId)});
  }
  const std::vector<std::size_t> order = bestFirstOrder(ranked, perName);
  std::vector<ServedRow> out;
  out.reserve(order.size());
  // Positions index `rows` because `ranked` was filled in the same order. A row whose position is
  // absent is dropped.
  for (std::size_t at : order) out.push_back(std::move(rows[at]));
  rows = std::move(out);
}

StoreStatus BestFirstRowSource::forEachRow(const Visitor& visit) {
  // Ranking needs all the rows together, so the whole selection is in memory before the first
  // visit.
  std::vector<ServedRow> taken;
  if (StoreStatus s = takeServedRows(inner_, filter_, &taken); !s) return s;
  orderBestFirst(taken, history_, perName_);
  visitServedRows(taken, visit);
  return {};
}

ServedRowOrder bestFirstServedOrder(std::string sidecarPath, int perName) {
  auto order = [sidecarPath, perName](std::vector<ServedRow>& rows) {
    std::vector<CheckRecord> history;
    std::unique_ptr<SidecarRepository> repo;
    // The history only orders the list: without it the list is served as it is.
    if (SidecarRepository::open(sidecarPath, SidecarRepository::OpenMode::ReadOnly, &repo) && repo &&
        !repo->loadHistory(0, kStabilityWindow, &history)) {
      history.clear();
    }
    orderBestFirst(rows, history, perName);
  };
  // The first lambda has its own copy of the path, so this one may take the original by move.
  return ServedRowOrder(std::move(order), [sidecarPath = std::move(sidecarPath)] { return sidecarState(sidecarPath); });
}

}  // namespace tivora
