#include "export/grid_row_source.h"

#include "listview/source_grid.h"

namespace tivora {

StoreStatus GridRowSource::forEachRow(const Visitor& visit) {
  grid_.withRows([&](const std::vector<GridRow>& rows) {
    for (const GridRow& row : rows) {
      // A row with no record behind it is one a reload has just emptied
      // before filling the grid again: no source, not an empty line.
      if (row.id == 0) continue;
      ExportRowView view;
      view.checked = row.checked;
      view.name = row.text[1];
      view.address = row.text[2];
      view.time = row.text[3];
      view.verdict = row.text[4];
      visit(view);
    }
  });
  return {};
}

}  // namespace tivora
