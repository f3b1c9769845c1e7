// Data pages (also used for usage-map rows and long-value rows) and the
// layout of one row.
//
// Page:
//   0   1  0x01            1  1  0x01
//   2   2  free space = 4096 - 14 - sum(row length + 2)
//   4   4  owning TDEF page (0 on usage-map pages, "LVAL" on long-value pages)
//   8   4  unknown (0)
//   12  2  number of row slots
//   14  2n row-offset words, slot i at 14 + 2i:
//            bits 0..12 start of the row in the page
//            0x4000 overflow: the row holds a pointer to the real row
//            0x8000 deleted (or the target of an overflow pointer)
// Rows fill the page from the end: slot 0 ends at 4096, slot i ends where
// the nearest lower slot starts.
//
// Row (offsets from the row start):
//   0     2   column count of this row (may be below the table's)
//   2     ..  fixed area: column c at 2 + fixedOffset(c), full width even if NULL
//   ..    ..  variable data, in var-index order
//   ..    2   end of variable data
//   ..    2n  start of each variable column, stored last-to-first
//   ..    2   n = number of variable columns in this row
//   end-m m   null mask, m = ceil(count/8): bit c%8 of byte c/8, 1 = not NULL
// A column numbered beyond the row's count, or with a var index beyond its
// n, is NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"
#include "store/jet/table_def.h"

namespace tivora::jet {

namespace data_offset {
constexpr std::size_t kPageType = 0;
constexpr std::size_t kFreeSpace = 2;
constexpr std::size_t kOwner = 4;
constexpr std::size_t kUnknown8 = 8;
constexpr std::size_t kRowCount = 12;
constexpr std::size_t kRowTable = 14;
}  // namespace data_offset

constexpr std::uint8_t kPageTypeData = 0x01;
constexpr std::uint16_t kRowOffsetMask = 0x1FFF;
constexpr std::uint16_t kRowOverflow = 0x4000;
constexpr std::uint16_t kRowDeleted = 0x8000;
constexpr std::size_t kMaxRowsPerPage = 255;
constexpr std::size_t kEmptyDataPageFree = kPageSize - data_offset::kRowTable;  // 4082
constexpr std::size_t kMaxRowSize = 4060;

// One row slot of a page.
struct RowSlot {
  std::uint16_t start = 0;  // first byte in the page
  std::uint16_t end = 0;    // one past the last byte
  bool deleted = false;     // 0x8000
  bool overflow = false;    // 0x4000
  std::size_t size() const { return end - start; }
};

// Checks the page header of a data-type page and gives its slot count.
// Not type 0x01, or a slot table that does not fit, is Corruption.
Status dataPageRowCount(const PageBytes& page, PageNo pageNo, std::uint16_t* count);

// Locates slot `row`. A start outside the page, or rows that overlap the
// slot table, is Corruption naming the page.
Status dataPageSlot(const PageBytes& page, PageNo pageNo, std::uint16_t row, RowSlot* out);

// A field located in a row: `present` is the null-mask bit (the value for
// Bool columns); data/size give the stored bytes (fixed columns: the full
// width; variable columns: the stored run, possibly empty).
struct FieldRef {
  bool present = false;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Splits a row into one FieldRef per column of `def` (table order). Every
// offset is checked against the row; a bad one is Corruption naming `pageNo`.
Status decodeRow(const TableDef& def, const std::uint8_t* row, std::size_t size, PageNo pageNo,
                 std::vector<FieldRef>* fields);

// A field to be written: `present` false = NULL (Bool: the value); for fixed
// columns `bytes` has exactly the type's size, for variable ones the stored
// bytes (a Memo/OLE field is its 12-byte header plus any inline data).
struct FieldBytes {
  bool present = false;
  std::vector<std::uint8_t> bytes;
};

// Builds a row in the layout above with def.maxColumns as its column count.
// `fields` is in table order, one per column. Too long a row (over
// kMaxRowSize) or a fixed field of the wrong size is InvalidArgument.
Status encodeRow(const TableDef& def, const std::vector<FieldBytes>& fields, std::vector<std::uint8_t>* out);

// Page building (the page is given unmasked and whole).
void initDataPage(PageBytes& page, std::uint32_t owner);
std::uint16_t dataPageFreeSpace(const PageBytes& page);
// True when a row of `size` bytes and its slot fit.
bool dataPageHasRoom(const PageBytes& page, std::size_t size);
// Adds a row in a new slot (below the lowest row); *row receives the slot.
Status dataPageAddRow(PageBytes& page, PageNo pageNo, const std::uint8_t* data, std::size_t size,
                      std::uint16_t* row);
// Replaces the bytes of slot `row` (any size that fits), moving the other
// rows so the page stays packed. Flags on the slot are set to `flags`.
Status dataPageReplaceRow(PageBytes& page, PageNo pageNo, std::uint16_t row, const std::uint8_t* data,
                          std::size_t size, std::uint16_t flags = 0);
// Marks slot `row` deleted (0xC000) and gives its bytes back to the page,
// as Access does (the slot stays, with length 0).
Status dataPageDeleteRow(PageBytes& page, PageNo pageNo, std::uint16_t row);

}  // namespace tivora::jet
