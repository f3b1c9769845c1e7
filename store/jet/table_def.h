// Table definition (TDEF) pages.
//
// A definition may span several pages linked through bytes 4..7. The logical
// definition is page one whole, followed by bytes 8..4095 of each
// continuation page; every offset below counts from the start of page one.
//
// Page header (every page of the chain):
//   0   1  0x02          1  1  0x01
//   2   2  free space    4  4  next TDEF page (0 = last)
// Definition:
//   8   4  definition length (logical bytes, through the final FF FF)
//   12  4  1625
//   16  4  row count
//   20  4  AutoNumber: last value handed out
//   24  1  0x01
//   25  15 unknown (kept as read)
//   40  1  table type: 0x4E user, 0x53 system
//   41  2  max column count (row column count)
//   43  2  number of variable columns
//   45  2  number of columns
//   47  4  number of logical indexes
//   51  4  number of real indexes
//   55  4  owned-pages usage map (row byte + 3-byte page)
//   59  4  free-space usage map (same form)
//   63     real-index counters, 12 bytes each:
//            0 count, 4 unique-entry count, 8 unknown
//   ..     column descriptors, 25 bytes each:
//            0  type           1  4  1625          5  2  column number
//            7  2 var index    9  2  number again  11 4  sort order, or
//                                                        precision(11)/scale(12)
//            15 1 flags        16 1  extra flags   17 4  0
//            21 2 fixed offset 23 2  length
//   ..     column names: uint16 byte length + UTF-16LE, one per descriptor
//   ..     real-index definitions, 52 bytes each:
//            0  4 1923         4  30 ten (uint16 column or FFFF, uint8 flags)
//            34 4 usage map    38 4  root index page   42 4 unknown
//            46 1 flags        47 5  0
//   ..     logical-index definitions, 28 bytes each:
//            0 4 1625  4 4 index number  8 4 real index  12 1 related type
//            13 4 related index  17 4 related TDEF  21 1 cascade update
//            22 1 cascade delete 23 1 type (1 primary key, 2 foreign key)
//            24 4 0
//   ..     logical-index names: uint16 byte length + UTF-16LE
//   ..     long-value maps: (uint16 column, 4 owned map, 4 free map) per
//          Memo/OLE column, ended by uint16 FFFF
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "store/jet/column_value.h"
#include "store/jet/header_page.h"
#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"

namespace tivora::jet {

namespace tdef_offset {
constexpr std::size_t kPageType = 0;
constexpr std::size_t kFreeSpace = 2;
constexpr std::size_t kNextPage = 4;
constexpr std::size_t kLength = 8;
constexpr std::size_t kMagic = 12;
constexpr std::size_t kRowCount = 16;
constexpr std::size_t kAutoNumber = 20;
constexpr std::size_t kAutoNumberFlag = 24;
constexpr std::size_t kUnknown25 = 25;
constexpr std::size_t kTableType = 40;
constexpr std::size_t kMaxColumns = 41;
constexpr std::size_t kVarColumns = 43;
constexpr std::size_t kColumns = 45;
constexpr std::size_t kLogicalIndexes = 47;
constexpr std::size_t kRealIndexes = 51;
constexpr std::size_t kOwnedMap = 55;
constexpr std::size_t kFreeMap = 59;
constexpr std::size_t kVariablePart = 63;
constexpr std::size_t kIndexCounterSize = 12;
constexpr std::size_t kUniqueCountInCounter = 4;
constexpr std::size_t kColumnSize = 25;
constexpr std::size_t kRealIndexSize = 52;
constexpr std::size_t kLogicalIndexSize = 28;
constexpr std::size_t kContinuationData = 8;  // continuation pages carry data from here
}  // namespace tdef_offset

constexpr std::uint8_t kPageTypeTableDef = 0x02;
constexpr std::uint32_t kTableMagic = 1625;
constexpr std::uint32_t kIndexMagic = 1923;
constexpr std::uint8_t kTableTypeUser = 0x4E;
constexpr std::uint8_t kTableTypeSystem = 0x53;

// Column flags (descriptor byte 15) and extra flags (byte 16).
constexpr std::uint8_t kColumnFixed = 0x01;
constexpr std::uint8_t kColumnNullable = 0x02;
constexpr std::uint8_t kColumnAutoLong = 0x04;
constexpr std::uint8_t kColumnAutoGuid = 0x40;
constexpr std::uint8_t kColumnHyperlink = 0x80;
constexpr std::uint8_t kColumnExtCompressed = 0x01;

// Flag byte of each column slot of a physical index; a slot whose column
// number is kIndexSlotUnused is empty.
constexpr std::uint8_t kIndexColumnAscending = 0x01;
constexpr std::uint16_t kIndexSlotUnused = 0xFFFF;
constexpr int kIndexColumnSlots = 10;

// Physical index flags (byte 46 of its definition).
constexpr std::uint8_t kIndexUnique = 0x01;
constexpr std::uint8_t kIndexIgnoreNulls = 0x02;
constexpr std::uint8_t kIndexRequired = 0x08;
constexpr std::uint8_t kIndexAlwaysSet = 0x80;  // on every index since Access 2000
// A primary key as Access writes it.
constexpr std::uint8_t kIndexPrimaryKeyFlags = kIndexAlwaysSet | kIndexRequired | kIndexUnique;

// Kinds of logical index.
constexpr std::uint8_t kLogicalIndexPlain = 0;
constexpr std::uint8_t kLogicalIndexPrimaryKey = 1;
constexpr std::uint8_t kLogicalIndexForeignKey = 2;

// Ends the list of long-value usage maps after the index names.
constexpr std::uint16_t kLongValueMapsEnd = 0xFFFF;

// Offset in the definition of real index `i`'s unique-entry count.
inline std::size_t uniqueCountOffset(std::size_t i) {
  return tdef_offset::kVariablePart + i * tdef_offset::kIndexCounterSize + tdef_offset::kUniqueCountInCounter;
}

// Pointer to a usage-map row (row byte + 3-byte page on disk).
struct MapRef {
  RowId at;
  bool operator==(const MapRef&) const = default;
};

struct ColumnDef {
  ColumnType type = ColumnType::Long;
  std::u16string name;
  std::uint16_t number = 0;     // position in the null mask; table order
  std::uint16_t varIndex = 0;   // slot in the variable-offset table (variable columns)
  std::uint16_t number2 = 0;    // descriptor bytes 9..10 (kept as read)
  std::array<std::uint8_t, 4> misc{};  // bytes 11..14: sort order, or precision/scale
  std::uint8_t flags = kColumnNullable;
  std::uint8_t extFlags = 0;
  std::uint32_t unknown17 = 0;
  std::uint16_t fixedOffset = 0;  // in the fixed area (fixed columns)
  std::uint16_t length = 0;       // bytes (Text: 2 * characters)
  // Long-value usage maps (Memo/OLE), from the trailer; absent in some files.
  bool hasLongValueMaps = false;
  MapRef longValueOwned, longValueFree;

  bool isFixed() const { return (flags & kColumnFixed) != 0; }
  bool isCompressed() const { return (extFlags & kColumnExtCompressed) != 0; }
  bool isAutoNumber() const { return (flags & kColumnAutoLong) != 0; }
  std::uint8_t precision() const { return misc[0]; }
  std::uint8_t scale() const { return misc[1]; }
  SortOrder sortOrder() const;
  void setSortOrder(SortOrder order);
};

struct IndexColumn {
  std::uint16_t column = 0;
  std::uint8_t flags = kIndexColumnAscending;
};

struct RealIndexDef {
  std::uint32_t counter = 0;       // counter bytes 0..3
  std::uint32_t uniqueCount = 0;   // counter bytes 4..7
  std::uint32_t counterExtra = 0;  // counter bytes 8..11
  std::vector<IndexColumn> columns;  // used slots only, in order (at most 10)
  std::array<std::uint8_t, kIndexColumnSlots> unusedSlotBytes{};  // flag byte of unused slots, kept as read
  MapRef usageMap;
  std::uint32_t rootPage = 0;
  std::uint32_t unknown42 = 0;
  std::uint8_t flags = kIndexAlwaysSet;  // kIndexUnique, kIndexIgnoreNulls, kIndexRequired
};

struct LogicalIndexDef {
  std::uint32_t number = 0;
  std::uint32_t realIndex = 0;
  std::uint8_t relatedType = 0;
  std::int32_t relatedIndex = -1;
  std::uint32_t relatedTable = 0;
  std::uint8_t cascadeUpdate = 0;
  std::uint8_t cascadeDelete = 0;
  std::uint8_t type = kLogicalIndexPlain;  // or kLogicalIndexPrimaryKey, kLogicalIndexForeignKey
  std::uint32_t unknown24 = 0;
  std::u16string name;
};

struct TableDef {
  PageNo firstPage = 0;
  std::vector<PageNo> pages;  // the TDEF chain as read (first page first)
  std::uint32_t rowCount = 0;
  std::uint32_t autoNumber = 0;
  std::array<std::uint8_t, 16> unknown24{};  // bytes 24..39 (byte 24 is the 0x01 flag)
  std::uint8_t tableType = kTableTypeUser;
  std::uint16_t maxColumns = 0;
  std::uint16_t varColumns = 0;
  // Columns in table order (ascending column number).
  std::vector<ColumnDef> columns;
  // Order in which the descriptors are stored: indexes into `columns`.
  // Empty means table order.
  std::vector<std::uint16_t> storedOrder;
  std::vector<RealIndexDef> realIndexes;
  std::vector<LogicalIndexDef> indexes;
  MapRef ownedPages, freePages;

  const ColumnDef* findColumn(std::u16string_view name) const;  // exact match
  // Bytes of the fixed area a full row needs (max over fixedOffset + size).
  std::size_t fixedAreaSize() const;
};

// Reads the TDEF chain starting at `page` and decodes it. Every count and
// length is checked against the bytes present; a loop in the chain, a chain
// longer than the file, or a page of another type is Corruption naming it.
Status readTableDef(Pager& pager, PageNo page, TableDef* out);

// Decodes a logical definition (page one + continuation data) already in memory.
Status decodeTableDef(const std::vector<std::uint8_t>& logical, PageNo firstPage, TableDef* out);

// Encodes the logical definition (fills the length field; the page header
// bytes 0..7 are left zero for splitTableDef to fill).
std::vector<std::uint8_t> encodeTableDef(const TableDef& def);

// Number of pages a logical definition of `size` bytes needs.
std::size_t tableDefPageCount(std::size_t size);

// Splits a logical definition over pages: pageNumbers[0] is the first page,
// the rest continuation pages (pageNumbers.size() == tableDefPageCount()).
// Fills each page's header (type, free space, next-page link).
std::vector<PageBytes> splitTableDef(const std::vector<std::uint8_t>& logical,
                                     const std::vector<PageNo>& pageNumbers);

}  // namespace tivora::jet
