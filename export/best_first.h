// The best-first order of an export: each programme name's sources best
// first by their check history (store/sidecar/source_ranking), names in the order
// they first appear, the sources of one group together, and at most a
// number of sources per name. Used by the text exports, the companion's
// export and the served list.
#pragma once

#include <string>
#include <vector>

#include "export/export_rows.h"
#include "export/list_server.h"
#include "store/sidecar/check_history.h"

namespace tivora {

// Reorders `rows` (and drops those beyond `perName` of a name; 0 keeps
// all) by the checks in `history` (ordered by ID, then oldest first). A
// row's checks count only when made for its present address.
void orderBestFirst(std::vector<ServedRow>& rows, const std::vector<CheckRecord>& history, int perName);

// The rows `filter` takes from `inner`, handed out in best-first order.
class BestFirstRowSource : public ExportRowSource {
 public:
  BestFirstRowSource(ExportRowSource& inner, ExportFilter filter, std::vector<CheckRecord> history, int perName)
      : inner_(inner), filter_(std::move(filter)), history_(std::move(history)), perName_(perName) {}
  StoreStatus forEachRow(const Visitor& visit) override;
  std::size_t rowCountHint() const override { return inner_.rowCountHint(); }
  const PlaylistExtrasTable* playlistExtras() const override { return inner_.playlistExtras(); }

 private:
  ExportRowSource& inner_;
  ExportFilter filter_;
  std::vector<CheckRecord> history_;
  int perName_;
};

// The served list's order hook: best first, reading the history from the
// sidecar at `sidecarPath` for each build (none there: the list's order,
// with the limit per name still applied); its state is the sidecar's.
ServedRowOrder bestFirstServedOrder(std::string sidecarPath, int perName);

}  // namespace tivora
