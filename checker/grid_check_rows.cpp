#include "checker/grid_check_rows.h"

#include "listview/grid_view_port.h"
#include "common/gbk.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "common/text_rules.h"

namespace tivora {

std::optional<CheckRow> GridCheckRows::nextRow(long long afterId, CheckMode mode) {
  // The grid keeps ascending ID order, so the walk moves strictly up and
  // ends whatever is added or deleted meanwhile.
  CheckRow probe;
  int position = 0;
  const std::optional<GridRow> found = grid_.findRowAfter(
      afterId,
      [&](const GridRow& r) {
        probe.checked = r.checked;
        probe.verdict = r.text[4];
        return checkModeCovers(mode, probe);
      },
      &position);
  if (!found) return std::nullopt;
  CheckRow row;
  row.id = found->id;
  row.position = position;
  row.checked = found->checked;
  row.verdict = found->text[4];
  row.name = found->text[1];
  row.address = found->text[2];
  // Read afresh for each row: an edit or an import during the run counts.
  PlaylistExtras extras;
  sidecarPlaylistExtrasOf(store_, row.id, row.address, &extras);  // none: libvlc's own headers
  row.mediaOptions = probeMediaOptions({extras.userAgent, extras.referrer},
                                       utf8FromGbk(currentSettings()->checkUserAgent));
  return row;
}

int GridCheckRows::countRows(CheckMode mode) {
  int count = 0;
  grid_.withRows([&](const std::vector<GridRow>& rows) {
    CheckRow probe;
    for (const GridRow& r : rows) {
      probe.checked = r.checked;
      probe.verdict = r.text[4];
      if (checkModeCovers(mode, probe)) ++count;
    }
  });
  return count;
}

std::vector<PlannedRow> GridCheckRows::planRows(CheckMode mode) {
  std::vector<PlannedRow> plan;
  grid_.withRows([&](const std::vector<GridRow>& rows) {
    CheckRow probe;
    for (const GridRow& r : rows) {
      probe.checked = r.checked;
      probe.verdict = r.text[4];
      if (!checkModeCovers(mode, probe)) continue;
      PlannedRow p;
      p.id = r.id;
      p.address = r.text[2];
      plan.push_back(std::move(p));
    }
  });
  // Outside the grid's lock: the sidecar is read once, in ID order.
  readPlannedHistory(sidecarPathOf(store_), &plan);
  return plan;
}

void GridCheckRows::nowChecking(long long id) {
  if (GridViewPort* view = gridView()) view->followRow(id, !followed_);
  followed_ = true;
}

void GridCheckRows::showMark(long long id, const std::string& text, std::uint32_t colour) {
  grid_.setVerdictById(id, text, colour);
}

StoreStatus GridCheckRows::writeVerdict(long long id, const std::string& text, std::uint32_t colour) {
  // The store first, the grid after: the grid never shows a verdict as
  // stored that the store refused.
  StoreStatus status = SourceRepository(store_).updateVerdict(id, text);
  if (status.code() == StoreErrorCode::NotFound) return status;  // the record was deleted meanwhile
  grid_.setVerdictById(id, status ? text : text + unsavedVerdictMark(), colour);
  return status;
}

}  // namespace tivora

namespace tivora {

StoreStatus GridCheckRows::recordCheck(const CheckRecord& record, int keepPerSource) {
  RecentOutcomes recent;
  const StoreStatus s = history_.append(record, keepPerSource, &recent);
  // The stability column follows the history as verdicts arrive.
  if (s) grid_.setStabilityById(record.id, recent, record.reason);
  return s;
}

}  // namespace tivora
