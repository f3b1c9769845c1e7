/*
 * Turns a row id into the page and slot that hold the row's bytes. locateRow reads the page,
 * checks its owner and passes it to locateRowOnPage, which follows overflow pointers from page to
 * page, checking the owner again on each, and gives the location once a slot without the overflow
 * flag is reached.
 */
#include "store/jet/row_locate.h"

#include "store/jet/byte_io.h"

namespace tivora::jet {

namespace {
constexpr int kMaxOverflowHops = 8;

Status checkOwner(const PageBytes& page, PageNo pageNo, PageNo owner) {
  std::uint16_t count = 0;
  // The count itself is not used; a page this call rejects never gets as far as the owner
  // comparison.
  TIVORA_JET_TRY(dataPageRowCount(page, pageNo, &count));
  if (getU32(&page[data_offset::kOwner]) != owner) {
    return Status::corruption(pageNo, "data page belongs to another table");
  }
  return Status::ok();
}
}  // namespace

Status locateRowOnPage(Pager& pager, PageNo owner, PageRef page, PageNo pageNo, std::uint16_t row, LocatedRow* out) {
  RowSlot slot;
  TIVORA_JET_TRY(dataPageSlot(*page, pageNo, row, &slot));
  out->live = false;
  if (slot.deleted) return Status::ok();
  for (int hop = 0; slot.overflow; ++hop) {
    // Hops 0 to 7 are followed; a ninth overflow slot fails, which also ends a chain that loops.
    if (hop >= kMaxOverflowHops) return Status::corruption(pageNo, "overflow pointers form a chain too long");
    if (slot.size() < 4) return Status::corruption(pageNo, "overflow row too short for its pointer");
    // For example, a stored pointer of 0x1203 means page 18, row 3.
    const RowId target = rowIdFromPointer(getU32(page->data() + slot.start));
    TIVORA_JET_TRY(pager.read(target.page, &page));
    TIVORA_JET_TRY(checkOwner(*page, target.page, owner));
    pageNo = target.page;
    row = target.row;
    TIVORA_JET_TRY(dataPageSlot(*page, pageNo, target.row, &slot));
    // The target is flagged deleted by design; only a plain deleted one
    // without data is a dangling pointer.
    if (slot.deleted && slot.overflow) return Status::corruption(pageNo, "overflow pointer to a deleted row");
    slot.deleted = false;
  }
  out->live = true;
  out->pageNo = pageNo;
  out->storedRow = row;
  out->page = std::move(page);
  out->slot = slot;
  return Status::ok();
}

Status locateRow(Pager& pager, PageNo owner, RowId id, LocatedRow* out) {
  PageRef page;
  TIVORA_JET_TRY(pager.read(id.page, &page));
  TIVORA_JET_TRY(checkOwner(*page, id.page, owner));
  return locateRowOnPage(pager, owner, std::move(page), id.page, id.row, out);
}

}  // namespace tivora::jet
