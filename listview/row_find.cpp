/*
 * Searches the grid's rows in a circle for a text, under a single hold of the grid's lock, and
 * returns a 1-based row number.
 */
#include "listview/row_find.h"

#include "common/channels/channel_name.h"
#include "common/text_rules.h"
#include "listview/source_grid.h"

namespace tivora {

int findNextRow(const SourceGrid& grid, std::string_view text, int afterRow) {
  if (text.empty()) return 0;
  int found = 0;
  grid.withRows([&](const std::vector<GridRow>& rows) {
    const std::size_t n = rows.size();
    if (n == 0) return;
    // A 1-based afterRow is already the 0-based index of the row below it. With 5 rows and
    // afterRow 5, start is 5 and (5 + 0) % 5 wraps to index 0; an afterRow out of range starts at
    // the top.
    const std::size_t start = afterRow >= 1 && static_cast<std::size_t>(afterRow) <= n ? static_cast<std::size_t>(afterRow) : 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (start + k) % n;
      const GridRow& r = rows[i];
      // The channel derived from the name and tvg-id is searched too, though it is not stored in
      // the row's text.
      if (containsIgnoreCase(r.text[1], text) || containsIgnoreCase(r.text[2], text) ||
          containsIgnoreCase(r.text[6], text) || containsIgnoreCase(channelOfName(r.text[1], r.tvgId), text)) {
        found = static_cast<int>(i) + 1;
        return;
      }
    }
  });
  return found;
}

}  // namespace tivora
