/*
 * Walks a table's data pages slot by slot and hands out the slots not marked deleted. The first
 * call collects the page numbers from the table's usage map; later calls move a page index and a
 * slot number, holding on to the current page between calls. Both public calls advance in the same
 * way, and next() then locates and decodes the row. An error marks the cursor finished, so a later
 * call reports the end instead of retrying.
 */
#include "store/jet/cursor.h"

#include "store/jet/byte_io.h"
#include "store/jet/row_locate.h"
#include "store/jet/table.h"
#include "store/jet/usage_map.h"

namespace tivora::jet {

// The page list is taken once, so pages that enter the map later are not visited.
Status Cursor::start() {
  started_ = true;
  Pager& pager = table_->pager();
  UsageMap map;
  Status s = readUsageMap(pager, table_->def().ownedPages.at, &map);
  if (s.isOk()) {
    s = forEachMappedPage(
        pager, map,
        [&](PageNo p) {
          pages_.push_back(p);
          return true;
        },
        PastEnd::Corrupt);
  }
  if (!s.isOk()) finished_ = true;
  return s;
}

Status Cursor::advance(RowId* header, bool* found) {
  *found = false;
  if (finished_) return Status::ok();
  if (!started_) TIVORA_JET_TRY(start());
  Pager& pager = table_->pager();
  const PageNo owner = table_->tdefPage();
  while (true) {
    // An empty page_ means the page at pageIndex_ still has to be loaded and checked.
    if (!page_) {
      if (pageIndex_ >= pages_.size()) {
        finished_ = true;
        return Status::ok();
      }
      const PageNo p = pages_[pageIndex_];
      PageRef ref;
      Status s = pager.read(p, &ref);
      if (!s.isOk()) {
        finished_ = true;
        return s;
      }
      // Pages of other kinds or other tables in the map are passed over,
      // as other readers do.
      if ((*ref)[0] != kPageTypeData || getU32(&(*ref)[data_offset::kOwner]) != owner) {
        ++pageIndex_;
        continue;
      }
      s = dataPageRowCount(*ref, p, &slotCount_);
      if (!s.isOk()) {
        finished_ = true;
        return s;
      }
      page_ = std::move(ref);
      slot_ = 0;
    }
    if (slot_ >= slotCount_) {
      page_.reset();
      ++pageIndex_;
      continue;
    }
    const PageNo p = pages_[pageIndex_];
    // The slot number moves on before the deleted test, so skipping a slot cannot loop on it.
    const auto row = static_cast<std::uint16_t>(slot_++);
    const std::uint16_t word = getU16(&(*page_)[data_offset::kRowTable + 2u * row]);
    if (word & kRowDeleted) continue;
    *header = RowId{p, row};
    *found = true;
    return Status::ok();
  }
}

Status Cursor::nextId(RowId* id, bool* found) { return advance(id, found); }

Status Cursor::next(Row* row, bool* found) {
  RowId header;
  TIVORA_JET_TRY(advance(&header, found));
  if (!*found) return Status::ok();
  LocatedRow located;
  Status s = locateRowOnPage(table_->pager(), table_->tdefPage(), page_, header.page, header.row, &located);
  if (s.isOk() && located.live) {
    s = table_->decodeValues(located.page->data() + located.slot.start, located.slot.size(), located.pageNo,
                             &row->values, options_);
  }
  if (!s.isOk()) {
    // advance() succeeded, so the end has to be marked here too.
    finished_ = true;
    *found = false;
    return s;
  }
  row->id = header;
  // This is the place the lookup reported, which may be on another page than the scanned slot.
  row->stored = RowId{located.pageNo, 0};
  row->stored.row = located.storedRow;
  return Status::ok();
}

}  // namespace tivora::jet
