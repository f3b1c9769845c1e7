#include "export/grid_row_source.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text_rules.h"
#include "listview/source_grid.h"

namespace tivora {

StoreStatus GridRowSource::forEachRow(const Visitor& visit) {
  // A slice per lock hold: painting and the check run's writes wait for one
  // slice at most, not for the whole grid.
  constexpr std::size_t kSlice = 1000;
  long long after = 0;
  do {
    after = grid_.visitRowsAfter(after, kSlice, [&](const GridRow& row) {
      // A row with no record behind it is one a reload has just emptied
      // before filling the grid again: no source, not an empty line.
      if (row.id == 0) return;
      ExportRowView view;
      view.checked = row.checked;
      view.name = row.text[1];
      view.address = row.text[2];
      view.time = row.text[3];
      view.verdict = withoutUnsavedMark(row.text[4]);
      view.group = row.text[6];
      view.tvgId = row.tvgId;
      view.id = row.id;
      visit(view);
    });
    // A thread kept waiting for the lock gets it now: a mutex lets the
    // releasing thread take it straight back, slice after slice.
    if (after != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  } while (after != 0);
  return {};
}

std::size_t GridRowSource::rowCountHint() const {
  return static_cast<std::size_t>(std::max(grid_.rowCount() - 1, 0));
}

}  // namespace tivora
