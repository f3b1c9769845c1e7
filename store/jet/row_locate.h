// Finding the bytes of a row through its slot, following overflow pointers.
#pragma once

#include "store/jet/data_page.h"
#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"

namespace tivora::jet {

struct LocatedRow {
  bool live = false;  // false: deleted slot or the target of an overflow pointer
  PageNo pageNo = 0;  // where the row's bytes are
  std::uint16_t storedRow = 0;
  PageRef page;
  RowSlot slot;
};

// Reads slot `id` of a data page owned by `owner`. A deleted slot (0x8000)
// gives live = false. An overflow slot (0x4000) is followed to the row it
// points to (several hops at most, never in a loop).
Status locateRow(Pager& pager, PageNo owner, RowId id, LocatedRow* out);

// The same, for a slot already read from `page`.
Status locateRowOnPage(Pager& pager, PageNo owner, PageRef page, PageNo pageNo, std::uint16_t row, LocatedRow* out);

}  // namespace tivora::jet
