/*
 * Reads and edits slotted data pages and converts rows between per-column bytes and their stored
 * form. The slot table grows upward after the page header while row bytes are packed downward from
 * the page's end, so a row ends where the row of the slot before it starts. Adding and replacing
 * keep slot offsets, row count and the free-space field in step with that layout. Deleting is a
 * replacement by an empty row, which leaves the numbers of the other rows unchanged.
 */
#include "store/jet/data_page.h"

#include <algorithm>
#include <cstring>

#include "store/jet/byte_io.h"

namespace tivora::jet {

using namespace data_offset;

Status dataPageRowCount(const PageBytes& page, PageNo pageNo, std::uint16_t* count) {
  if (page[kPageType] != kPageTypeData) {
    return Status::corruption(pageNo, "expected a data page (type 1), found type " + std::to_string(page[kPageType]));
  }
  const std::uint16_t n = getU16(&page[kRowCount]);
  // The count comes from the page itself, so it must be bounded before anyone indexes the slot
  // table with it.
  if (kRowTable + 2u * n > kPageSize) return Status::corruption(pageNo, "row count does not fit the page");
  *count = n;
  return Status::ok();
}

Status dataPageSlot(const PageBytes& page, PageNo pageNo, std::uint16_t row, RowSlot* out) {
  std::uint16_t count = 0;
  TIVORA_JET_TRY(dataPageRowCount(page, pageNo, &count));
  if (row >= count) return Status::corruption(pageNo, "row " + std::to_string(row) + " not on the page");
  const std::uint16_t word = getU16(&page[kRowTable + 2u * row]);
  RowSlot s;
  s.start = word & kRowOffsetMask;
  s.deleted = (word & kRowDeleted) != 0;
  s.overflow = (word & kRowOverflow) != 0;
  // A slot stores no length; its end is the start of the slot before it. With slots 0 and 1
  // starting at 4000 and 3900, row 1 covers 3900 up to 4000, 100 bytes.
  s.end = row == 0 ? static_cast<std::uint16_t>(kPageSize)
                   : static_cast<std::uint16_t>(getU16(&page[kRowTable + 2u * (row - 1)]) & kRowOffsetMask);
  const std::size_t tableEnd = kRowTable + 2u * count;
  if (s.start < tableEnd || s.start > kPageSize || s.end > kPageSize || s.end < s.start) {
    // A deleted, emptied slot may carry any start; it is never read.
    if (s.deleted) {
      // The slot is reported as empty at an offset inside the row area, so a caller can still form
      // a pointer and a size of 0 from it.
      s.start = s.end = static_cast<std::uint16_t>(std::clamp<std::size_t>(s.end, tableEnd, kPageSize));
      *out = s;
      return Status::ok();
    }
    return Status::corruption(pageNo, "row " + std::to_string(row) + " has a bad offset");
  }
  *out = s;
  return Status::ok();
}

namespace {

// The definition, not the row, decides whether a row carries the variable-column tail, so
// encodeRow applies the same test.
bool hasVariableColumns(const TableDef& def) {
  for (const ColumnDef& c : def.columns) {
    if (!c.isFixed()) return true;
  }
  return false;
}

}  // namespace

// A row is the column count, the fixed area, the variable data, then a tail read backwards from
// the end: null mask, number of variable columns, their offsets and the end of the variable data.
// The fields point into the row's bytes and copy nothing, so those bytes must outlive them.
Status decodeRow(const TableDef& def, const std::uint8_t* row, std::size_t size, PageNo pageNo,
                 std::vector<FieldRef>* fields) {
  auto bad = [&](const std::string& what) { return Status::corruption(pageNo, "row: " + what); };
  if (size < 2) return bad("too short");
  const std::size_t colCount = getU16(row);
  const std::size_t maskBytes = (colCount + 7) / 8;
  if (2 + maskBytes > size) return bad("null mask does not fit");
  const std::size_t maskStart = size - maskBytes;
  const std::uint8_t* mask = row + maskStart;

  // Without variable columns there is no tail before the mask, and the fixed area may reach right
  // up to it.
  std::size_t fixedEnd = maskStart;
  std::size_t varCount = 0;
  std::size_t eod = 0;
  const std::uint8_t* offsets = nullptr;  // offsets[i] at maskStart - 4 - 2i
  if (hasVariableColumns(def)) {
    if (maskStart < 4) return bad("variable column count does not fit");
    varCount = getU16(row + maskStart - 2);
    // The offsets, the count and the end marker take 4 + 2 * varCount bytes, and the column count
    // at the front 2 more. Three variable columns thus need a mask that starts at 12 or later.
    if (4 + 2 * varCount + 2 > maskStart) return bad("variable offsets do not fit");
    eod = getU16(row + maskStart - 4 - 2 * varCount);
    const std::size_t tableStart = maskStart - 4 - 2 * varCount;
    if (eod > tableStart || eod < 2) return bad("end of variable data out of range");
    offsets = row + maskStart - 4;
    fixedEnd = tableStart;
  }
  // The offsets lie in reverse order: column 0 is nearest the count and higher indexes lie further
  // down.
  auto varOffset = [&](std::size_t i) { return static_cast<std::size_t>(getU16(offsets - 2 * i)); };

  fields->assign(def.columns.size(), FieldRef{});
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    FieldRef& f = (*fields)[i];
    if (c.number >= colCount) continue;  // written before the column existed
    f.present = (mask[c.number / 8] >> (c.number % 8)) & 1;
    // For Bool the mask bit is the value itself, so present already says true or false and there
    // are no bytes to point at.
    if (c.type == ColumnType::Bool || !f.present) continue;
    if (c.isFixed()) {
      const std::size_t width = fixedSizeOf(c.type) ? fixedSizeOf(c.type) : c.length;
      const std::size_t start = 2 + static_cast<std::size_t>(c.fixedOffset);
      if (start + width > fixedEnd) return bad("fixed column " + std::to_string(c.number) + " runs past the row");
      f.data = row + start;
      f.size = width;
      continue;
    }
    // The row was stored with fewer variable columns than the definition has now; the column reads
    // as NULL.
    if (c.varIndex >= varCount) {
      f.present = false;
      continue;
    }
    const std::size_t start = varOffset(c.varIndex);
    // A value ends where the next one starts, the last one at eod: offsets 10 and 14 with eod 20
    // give lengths 4 and 6.
    const std::size_t end = c.varIndex + 1u < varCount ? varOffset(c.varIndex + 1u) : eod;
    if (start < 2 || end < start || end > eod) {
      return bad("variable column " + std::to_string(c.number) + " has bad offsets");
    }
    f.data = row + start;
    f.size = end - start;
  }
  return Status::ok();
}

Status encodeRow(const TableDef& def, const std::vector<FieldBytes>& fields, std::vector<std::uint8_t>* out) {
  if (fields.size() != def.columns.size()) return Status::invalidArgument("one field per column is needed");
  std::size_t colCount = def.maxColumns;
  std::size_t varSlots = 0;
  bool variable = false;
  for (const ColumnDef& c : def.columns) {
    // A column number may lie beyond maxColumns; the count must cover it, or its bit would fall
    // outside the mask.
    colCount = std::max<std::size_t>(colCount, c.number + 1u);
    if (!c.isFixed()) {
      variable = true;
      varSlots = std::max<std::size_t>(varSlots, c.varIndex + 1u);
    }
  }
  const std::size_t fixedSize = def.fixedAreaSize();
  // The fixed area is laid out in full and zeroed, so a NULL column keeps its place and the
  // offsets of the others hold.
  std::vector<std::uint8_t> row(2 + fixedSize, 0);
  putU16(row.data(), static_cast<std::uint16_t>(colCount));
  std::vector<std::uint8_t> mask((colCount + 7) / 8, 0);
  std::vector<const ColumnDef*> byVar(varSlots, nullptr);
  std::vector<const FieldBytes*> varField(varSlots, nullptr);
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    const FieldBytes& f = fields[i];
    if (f.present) mask[c.number / 8] |= static_cast<std::uint8_t>(1u << (c.number % 8));
    if (c.type == ColumnType::Bool) continue;
    if (c.isFixed()) {
      if (!f.present) continue;
      if (f.bytes.size() != fixedSizeOf(c.type)) return Status::invalidArgument("fixed field of the wrong size");
      std::copy(f.bytes.begin(), f.bytes.end(), row.begin() + 2 + c.fixedOffset);
    } else {
      byVar[c.varIndex] = &c;
      varField[c.varIndex] = &f;
    }
  }
  if (variable) {
    std::vector<std::uint16_t> starts(varSlots);
    for (std::size_t v = 0; v < varSlots; ++v) {
      // A NULL column gets a start too, equal to that of the next one, so it has length 0 and
      // decodeRow finds the offsets in ascending order.
      starts[v] = static_cast<std::uint16_t>(row.size());
      if (varField[v] && varField[v]->present) {
        if (row.size() + varField[v]->bytes.size() > kMaxRowSize) return Status::invalidArgument("row too long");
        row.insert(row.end(), varField[v]->bytes.begin(), varField[v]->bytes.end());
      }
    }
    const std::size_t eod = row.size();
    std::vector<std::uint8_t> tail(2 + 2 * varSlots + 2);
    putU16(&tail[0], static_cast<std::uint16_t>(eod));
    // Written in reverse, as decodeRow expects: with three slots, starts[0] goes to tail[6] and
    // starts[2] to tail[2], followed by the count at tail[8].
    for (std::size_t v = 0; v < varSlots; ++v) putU16(&tail[2 + 2 * (varSlots - 1 - v)], starts[v]);
    putU16(&tail[2 + 2 * varSlots], static_cast<std::uint16_t>(varSlots));
    row.insert(row.end(), tail.begin(), tail.end());
  }
  row.insert(row.end(), mask.begin(), mask.end());
  // The check in the loop covers the data alone; the tail and the mask have been added since.
  if (row.size() > kMaxRowSize) return Status::invalidArgument("row too long");
  *out = std::move(row);
  return Status::ok();
}

void initDataPage(PageBytes& page, std::uint32_t owner) {
  page.fill(0);
  page[kPageType] = kPageTypeData;
  page[1] = 0x01;
  putU16(&page[kFreeSpace], static_cast<std::uint16_t>(kEmptyDataPageFree));
  // Cursor passes over a page whose owner is not the table's definition page, so owner must be
  // that page's number.
  putU32(&page[kOwner], owner);
}

std::uint16_t dataPageFreeSpace(const PageBytes& page) { return getU16(&page[kFreeSpace]); }

namespace {

std::size_t lowestStart(const PageBytes& page, std::uint16_t count) {
  std::size_t low = kPageSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::size_t s = getU16(&page[kRowTable + 2u * i]) & kRowOffsetMask;
    // A start inside the slot table is a stray offset and is ignored. With no usable slot the
    // result is the page's end.
    if (s >= kRowTable + 2u * count) low = std::min(low, s);
  }
  return low;
}

}  // namespace

bool dataPageHasRoom(const PageBytes& page, std::size_t size) {
  const std::uint16_t count = getU16(&page[kRowCount]);
  if (count >= kMaxRowsPerPage) return false;
  const std::size_t low = lowestStart(page, count);
  // A new row ends where the last slot starts. When that is not the lowest
  // row (a damaged page, or a deleted slot with a stray offset), the row
  // would not read back, so such a page takes no more rows.
  const std::size_t newEnd = count == 0 ? kPageSize : getU16(&page[kRowTable + 2u * (count - 1u)]) & kRowOffsetMask;
  if (newEnd != low) return false;
  // The new row also needs a slot entry, so the table is measured with one slot more.
  const std::size_t tableEnd = kRowTable + 2u * (count + 1u);
  // Both the real gap and the recorded free space must suffice; a row of 100 bytes needs 102
  // recorded. The first comparison keeps the unsigned subtraction from wrapping.
  return low >= tableEnd && low - tableEnd >= size && size + 2 <= dataPageFreeSpace(page);
}

Status dataPageAddRow(PageBytes& page, PageNo pageNo, const std::uint8_t* data, std::size_t size,
                      std::uint16_t* row) {
  std::uint16_t count = 0;
  TIVORA_JET_TRY(dataPageRowCount(page, pageNo, &count));
  if (!dataPageHasRoom(page, size)) return Status::invalidArgument("row does not fit on the page");
  // The room check above guarantees that this neither wraps nor reaches into the slot table.
  const std::size_t start = lowestStart(page, count) - size;
  if (size) std::memcpy(&page[start], data, size);
  putU16(&page[kRowTable + 2u * count], static_cast<std::uint16_t>(start));
  putU16(&page[kRowCount], static_cast<std::uint16_t>(count + 1));
  putU16(&page[kFreeSpace], static_cast<std::uint16_t>(dataPageFreeSpace(page) - size - 2));
  *row = count;
  return Status::ok();
}

namespace {

// Replaces slot `row` by moving only the rows below it, when all slots are
// laid out the usual way (each row ending where the one before it starts,
// offsets within the page). *done is false when they are not: a row of an
// earlier slot lying lower down would be overwritten by the moved rows.
Status replaceRowInPlace(PageBytes& page, std::uint16_t count, std::uint16_t row, const std::uint8_t* data,
                         std::size_t size, std::uint16_t flags, bool* done) {
  *done = false;
  const std::size_t tableEnd = kRowTable + 2u * count;
  auto startOf = [&](std::uint16_t i) -> std::size_t { return getU16(&page[kRowTable + 2u * i]) & kRowOffsetMask; };
  const std::size_t end = row == 0 ? kPageSize : startOf(static_cast<std::uint16_t>(row - 1));
  std::size_t previous = kPageSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t st = startOf(i);
    // Not an error: nothing has been changed yet, and *done stays false so that the caller repacks
    // the page instead.
    if (st < tableEnd || st > previous) return Status::ok();
    previous = st;
  }
  const std::size_t lowest = previous;  // start of the last row
  const std::size_t oldSize = end - startOf(row);
  // Written as sums because the differences are unsigned and could wrap when the new row is the
  // larger one.
  if (lowest + oldSize < tableEnd + size) return Status::invalidArgument("row does not fit on the page");
  // Take starts 3000, 2900 and 2850, with row 1 shrinking from 100 to 60 bytes. The lowest start
  // becomes 2890, the 50 bytes of row 2 move up there, and row 1 now starts at 2940.
  const std::size_t newLowest = lowest + oldSize - size;
  // Rows below `row` move by the change in size; their offsets follow.
  const std::size_t below = startOf(row) - lowest;
  // Old and new places can overlap, hence memmove. It must come before the new bytes are written,
  // or a growing row would overwrite its neighbour.
  std::memmove(&page[newLowest], &page[lowest], below);
  for (std::uint16_t i = static_cast<std::uint16_t>(row + 1); i < count; ++i) {
    const std::uint16_t word = getU16(&page[kRowTable + 2u * i]);
    const std::size_t st = (word & kRowOffsetMask) + oldSize - size;
    putU16(&page[kRowTable + 2u * i], static_cast<std::uint16_t>(st | (word & ~kRowOffsetMask)));
  }
  if (size > 0) std::memcpy(&page[end - size], data, size);
  // The given flags replace the slot's old ones, while the moved rows above kept theirs.
  putU16(&page[kRowTable + 2u * row], static_cast<std::uint16_t>((end - size) | flags));
  // Bytes the rows left are cleared; the rest of the free space is as it was.
  if (newLowest > lowest) std::memset(&page[lowest], 0, newLowest - lowest);
  putU16(&page[kFreeSpace], static_cast<std::uint16_t>(newLowest - tableEnd));
  *done = true;
  return Status::ok();
}

}  // namespace

// Tries the in-place move first and repacks the page when its slots are out of order. The data
// must not point into this page, because rows are moved before it is read.
Status dataPageReplaceRow(PageBytes& page, PageNo pageNo, std::uint16_t row, const std::uint8_t* data,
                          std::size_t size, std::uint16_t flags) {
  std::uint16_t count = 0;
  TIVORA_JET_TRY(dataPageRowCount(page, pageNo, &count));
  if (row >= count) return Status::invalidArgument("no such row on the page");
  bool done = false;
  TIVORA_JET_TRY(replaceRowInPlace(page, count, row, data, size, flags, &done));
  if (done) return Status::ok();
  // An unusual layout: every row is packed again from a copy of the page.
  const PageBytes old = page;
  std::size_t total = size;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (i == row) continue;
    RowSlot s;
    TIVORA_JET_TRY(dataPageSlot(old, pageNo, i, &s));
    total += s.end - s.start;
  }
  // Sizes are added up and checked before the first write, so a failure up to here leaves the page
  // as it was. The slot reads in the next loop repeat ones that have already succeeded on the same
  // copy.
  if (kRowTable + 2u * count + total > kPageSize) return Status::invalidArgument("row does not fit on the page");
  std::size_t end = kPageSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* bytes = data;
    std::size_t length = size;
    std::uint16_t slotFlags = flags;
    if (i != row) {
      RowSlot s;
      TIVORA_JET_TRY(dataPageSlot(old, pageNo, i, &s));
      bytes = old.data() + s.start;
      length = s.end - s.start;
      // The row's bytes move but its state does not, so the deleted and overflow bits carry over
      // to the new offset.
      slotFlags = getU16(&old[kRowTable + 2u * i]) & static_cast<std::uint16_t>(kRowDeleted | kRowOverflow);
    }
    const std::size_t start = end - length;
    if (length > 0) std::memcpy(&page[start], bytes, length);
    putU16(&page[kRowTable + 2u * i], static_cast<std::uint16_t>(start | slotFlags));
    end = start;
  }
  // Clears everything between the slot table and the lowest row, so no remains of the old layout
  // stay in the free space.
  std::fill(page.begin() + kRowTable + 2u * count, page.begin() + end, 0);
  putU16(&page[kFreeSpace], static_cast<std::uint16_t>(end - (kRowTable + 2u * count)));
  return Status::ok();
}

Status dataPageDeleteRow(PageBytes& page, PageNo pageNo, std::uint16_t row) {
  // The slot stays in the table with length 0, so later rows keep their numbers. The row's bytes
  // return to the free space, but the two bytes of its slot do not.
  return dataPageReplaceRow(page, pageNo, row, nullptr, 0, kRowDeleted | kRowOverflow);
}

}  // namespace tivora::jet
