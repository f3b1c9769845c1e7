#include "checker/grid_check_rows.h"

#include "listview/source_grid.h"
#include "store/source_repository.h"
#include "common/text_rules.h"

namespace tivora {

std::optional<CheckRow> GridCheckRows::nextRow(long long afterId, CheckMode mode) {
  std::optional<CheckRow> found;
  grid_.withRows([&](const std::vector<GridRow>& rows) {
    // After the row of `afterId`; when that row is gone, after the rows
    // with smaller IDs (the grid keeps ascending ID order).
    std::size_t start = 0;
    if (afterId != 0) {
      std::size_t i = 0;
      while (i < rows.size() && rows[i].id != afterId) ++i;
      if (i < rows.size()) {
        start = i + 1;
      } else {
        while (start < rows.size() && rows[start].id <= afterId) ++start;
      }
    }
    for (std::size_t i = start; i < rows.size(); ++i) {
      CheckRow row;
      row.id = rows[i].id;
      row.position = static_cast<int>(i) + 1;
      row.checked = rows[i].checked;
      row.verdict = rows[i].text[4];
      if (!checkModeCovers(mode, row)) continue;
      row.name = rows[i].text[1];
      row.address = rows[i].text[2];
      found = std::move(row);
      return;
    }
  });
  return found;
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
