// Placement of Memo/OLE values of one column on long-value pages.
//
// Values of at most kMaxInlineLongValue bytes stay in the row when the row
// has room; up to kMaxLongValueRow bytes take one long-value row; longer
// ones a chain of rows of kMaxChainChunk data bytes, the last sized exactly.
// Long-value pages belong to the column's owned map; pages with room are in
// its free-space map. A freed value's rows give their bytes back to the
// page; their slots stay, empty.
//
// Not thread-safe; one writer per column per open table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "store/jet/long_value.h"
#include "store/jet/map_editor.h"
#include "store/jet/page_allocator.h"
#include "store/jet/pager.h"
#include "store/jet/status.h"
#include "store/jet/table_def.h"

namespace tivora::jet {

enum class LongValueForm { Inline, Single, Chain };

// The form a value of `size` bytes takes when the row can still give
// `inlineBudget` bytes to it (header included).
LongValueForm chooseLongValueForm(std::size_t size, std::size_t inlineBudget);

class LongValueWriter {
 public:
  // `pager` and `allocator` must outlive the writer. A column without
  // long-value maps can only hold inline values.
  Status load(Pager& pager, PageAllocator& allocator, const ColumnDef& column);

  // The complete row field for `data` in the given form (inline: header +
  // data; otherwise the 12-byte header pointing at the rows written).
  Status write(const std::uint8_t* data, std::size_t size, LongValueForm form, std::vector<std::uint8_t>* field);

  // Marks the long-value rows a row field points to for deletion (nothing
  // for inline values). `pageNo` is the page of the row, for error reports.
  // The rows stay until applyFrees(), so that they can reach the file after
  // the rows that stopped pointing at them.
  Status free(const std::uint8_t* field, std::size_t size, PageNo pageNo);
  // Deletes the rows marked by free().
  Status applyFrees();

  // Long-value pages changed since the last call (and forgets them).
  std::set<PageNo> takeChangedPages();
  // Writes changed maps as dirty pages; returns the pages they occupy.
  Status storeMaps(std::vector<PageNo>* pages);

 private:
  Status addRow(const std::vector<std::uint8_t>& row, RowId* at);
  Status deleteRow(RowId at);
  Status readRow(RowId at, std::vector<std::uint8_t>* bytes);

  Pager* pager_ = nullptr;
  PageAllocator* allocator_ = nullptr;
  bool hasMaps_ = false;
  UsageMapEditor owned_, free_;
  PageNo current_ = 0;  // page new rows go to; 0 = none chosen yet
  std::set<PageNo> changed_;
  std::vector<RowId> pendingFrees_;
  PageNo lastFreed_ = 0;  // page of the previous free in applyFrees()
  bool lastFreedValid_ = false;
};

}  // namespace tivora::jet
