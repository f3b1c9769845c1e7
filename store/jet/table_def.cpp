/*
 * Turns a table definition between its on-disk bytes and a TableDef. Reading follows the page
 * chain, joins the pages into one logical byte run and walks that run front to back with a
 * bounds-checked cursor, since each section starts where the previous one ended. Writing builds
 * the same run from the struct, and a separate step cuts it into linked pages. Columns are held in
 * column-number order in memory, with the stored order kept beside them so that encoding can put
 * descriptors and names back in their places.
 */
#include "store/jet/table_def.h"

#include <algorithm>
#include <set>

#include "store/jet/byte_io.h"

namespace tivora::jet {

using namespace tdef_offset;

// These four bytes are shared: precision() and scale() read the first two of them as well, so the
// result means something only for a column whose type carries a sort order.
SortOrder ColumnDef::sortOrder() const { return SortOrder{getU16(misc.data()), misc[2], misc[3]}; }

// Overwrites all four misc bytes, so on a column that keeps precision and scale there, both would
// be lost.
void ColumnDef::setSortOrder(SortOrder order) {
  putU16(misc.data(), order.lcid);
  misc[2] = order.unknown;
  misc[3] = order.version;
}

// Compares code unit by code unit, so case matters. The result points into `columns` and dangles
// once that vector is resized or the TableDef goes away; nullptr means no such column.
const ColumnDef* TableDef::findColumn(std::u16string_view name) const {
  for (const ColumnDef& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Takes the furthest end instead of adding up sizes, because offsets may leave gaps and need not
// follow column order. An 8-byte column at offset 4 gives 12, whatever lies before it; with no
// fixed columns the result is 0.
std::size_t TableDef::fixedAreaSize() const {
  std::size_t end = 0;
  for (const ColumnDef& c : columns) {
    if (c.isFixed()) end = std::max<std::size_t>(end, c.fixedOffset + fixedSizeOf(c.type));
  }
  return end;
}

namespace {

// Bounds-checked reading of the logical definition; a failure names the
// page of the chain the offset falls on.
class DefReader {
 public:
  // Keeps references, so both vectors must outlive the reader.
  DefReader(const std::vector<std::uint8_t>& bytes, const std::vector<PageNo>& pages)
      : bytes_(bytes), pages_(pages) {}

  // Page one holds 4096 logical bytes and each later page 4088, so offset 4095 is on page index 0,
  // 4096 to 8183 on index 1, and 8184 on index 2. The index is clamped because an error at the
  // very end of the data lies one past the last page.
  PageNo pageAt(std::size_t offset) const {
    std::size_t index = offset < kPageSize ? 0 : 1 + (offset - kPageSize) / (kPageSize - kContinuationData);
    if (pages_.empty()) return 0;
    return pages_[std::min(index, pages_.size() - 1)];
  }
  // Must succeed before the matching take(), which checks nothing itself. Testing pos_ first keeps
  // the subtraction from wrapping when the position is already past the end.
  Status need(std::size_t n, const char* what) const {
    if (pos_ > bytes_.size() || n > bytes_.size() - pos_) {
      return Status::corruption(pageAt(std::min(pos_, bytes_.size())),
                                std::string("table definition ends inside ") + what);
    }
    return Status::ok();
  }
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
  void seek(std::size_t p) { pos_ = p; }

  // The length prefix counts bytes, not characters: 6 yields three char16_t units. With an odd
  // length the last byte is consumed but not turned into a character, so the cursor still lands on
  // the next name.
  Status name(std::u16string* out, const char* what) {
    TIVORA_JET_TRY(need(2, what));
    std::size_t len = getU16(take(2));
    TIVORA_JET_TRY(need(len, what));
    const std::uint8_t* p = take(len);
    out->clear();
    for (std::size_t i = 0; i + 1 < len; i += 2) out->push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return Status::ok();
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  const std::vector<PageNo>& pages_;
  std::size_t pos_ = 0;
};

MapRef mapRef(const std::uint8_t* p) { return MapRef{rowIdFromPointer(getU32(p))}; }
void putMapRef(std::uint8_t* p, MapRef m) { putU32(p, pointerFromRowId(m.at)); }

// Sections are decoded strictly in file order, because names have variable length and the place of
// everything after them is known only by walking. `out` is assigned at the end, so a failed decode
// leaves the caller's TableDef as it was.
Status decodeWithPages(const std::vector<std::uint8_t>& bytes, const std::vector<PageNo>& pages, TableDef* out) {
  DefReader r(bytes, pages);
  const PageNo first = pages.empty() ? 0 : pages[0];
  // This one test covers every fixed-offset read below, up to the free map that ends at byte 63.
  if (bytes.size() < kVariablePart) return Status::corruption(first, "table definition too short");
  if (bytes[kPageType] != kPageTypeTableDef) return Status::corruption(first, "not a table definition page");
  TableDef def;
  def.firstPage = first;
  def.pages = pages;
  def.rowCount = getU32(&bytes[kRowCount]);
  def.autoNumber = getU32(&bytes[kAutoNumber]);
  // Copies bytes 24 to 39, exactly the 16 that unknown24 holds, so they survive a decode and
  // encode unchanged.
  std::copy(bytes.begin() + kAutoNumberFlag, bytes.begin() + kTableType, def.unknown24.begin());
  def.tableType = bytes[kTableType];
  def.maxColumns = getU16(&bytes[kMaxColumns]);
  def.varColumns = getU16(&bytes[kVarColumns]);
  const std::size_t numColumns = getU16(&bytes[kColumns]);
  // Widened to 64 bits so that multiplying a damaged 32-bit count by an entry size cannot wrap and
  // slip past the check that follows.
  const std::uint64_t numLogical = getU32(&bytes[kLogicalIndexes]);
  const std::uint64_t numReal = getU32(&bytes[kRealIndexes]);
  def.ownedPages = mapRef(&bytes[kOwnedMap]);
  def.freePages = mapRef(&bytes[kFreeMap]);
  // Counts are checked against the bytes actually present before any loop.
  if (numReal * kIndexCounterSize > bytes.size() || numLogical * kLogicalIndexSize > bytes.size()) {
    return Status::corruption(first, "index counts exceed the table definition");
  }

  r.seek(kVariablePart);
  TIVORA_JET_TRY(r.need(numReal * kIndexCounterSize, "index counters"));
  // An index is described in two separate places: its counters here and its columns and root page
  // after the column names. The entries are created now and the second loop fills the rest by
  // position.
  def.realIndexes.resize(numReal);
  for (RealIndexDef& ix : def.realIndexes) {
    const std::uint8_t* p = r.take(kIndexCounterSize);
    ix.counter = getU32(p);
    ix.uniqueCount = getU32(p + 4);
    ix.counterExtra = getU32(p + 8);
  }

  // Checked before the vector is sized, so the column count cannot cause an allocation larger than
  // the data justifies.
  TIVORA_JET_TRY(r.need(numColumns * kColumnSize, "column descriptors"));
  std::vector<ColumnDef> stored(numColumns);
  for (ColumnDef& c : stored) {
    const std::uint8_t* p = r.take(kColumnSize);
    c.type = static_cast<ColumnType>(p[0]);
    c.number = getU16(p + 5);
    c.varIndex = getU16(p + 7);
    c.number2 = getU16(p + 9);
    std::copy(p + 11, p + 15, c.misc.begin());
    c.flags = p[15];
    c.extFlags = p[16];
    c.unknown17 = getU32(p + 17);
    c.fixedOffset = getU16(p + 21);
    c.length = getU16(p + 23);
  }
  // Names follow the descriptors' stored order, so they have to be attached before the columns are
  // sorted by number.
  for (ColumnDef& c : stored) TIVORA_JET_TRY(r.name(&c.name, "column names"));

  TIVORA_JET_TRY(r.need(numReal * kRealIndexSize, "index definitions"));
  for (RealIndexDef& ix : def.realIndexes) {
    const std::uint8_t* p = r.take(kRealIndexSize);
    if (getU32(p) != kIndexMagic) {
      // Some writers leave this field zero; only the layout matters.
    }
    // Slots are 3 bytes from offset 4: slot 2 sits at 10, and the tenth ends at 34, where the
    // usage map begins. Used slots are packed into `columns`; for an empty slot its flag byte is
    // kept under its slot number.
    for (int slot = 0; slot < kIndexColumnSlots; ++slot) {
      std::uint16_t col = getU16(p + 4 + 3 * slot);
      if (col != kIndexSlotUnused) ix.columns.push_back(IndexColumn{col, p[4 + 3 * slot + 2]});
      else ix.unusedSlotBytes[slot] = p[4 + 3 * slot + 2];
    }
    ix.usageMap = mapRef(p + 34);
    ix.rootPage = getU32(p + 38);
    ix.unknown42 = getU32(p + 42);
    ix.flags = p[46];
  }

  TIVORA_JET_TRY(r.need(numLogical * kLogicalIndexSize, "logical index definitions"));
  def.indexes.resize(numLogical);
  for (LogicalIndexDef& ix : def.indexes) {
    const std::uint8_t* p = r.take(kLogicalIndexSize);
    ix.number = getU32(p + 4);
    ix.realIndex = getU32(p + 8);
    ix.relatedType = p[12];
    ix.relatedIndex = static_cast<std::int32_t>(getU32(p + 13));
    ix.relatedTable = getU32(p + 17);
    ix.cascadeUpdate = p[21];
    ix.cascadeDelete = p[22];
    ix.type = p[23];
    ix.unknown24 = getU32(p + 24);
    // Ensures that realIndex can be used as a position in realIndexes once decoding has succeeded.
    if (ix.realIndex >= numReal) {
      return Status::corruption(r.pageAt(r.pos()), "logical index refers to a missing index");
    }
  }
  for (LogicalIndexDef& ix : def.indexes) TIVORA_JET_TRY(r.name(&ix.name, "index names"));

  // Long-value maps, ended by FFFF; tolerated when the definition stops early.
  while (r.remaining() >= 2) {
    std::uint16_t col = getU16(r.take(2));
    if (col == kLongValueMapsEnd) break;
    TIVORA_JET_TRY(r.need(8, "long-value usage maps"));
    const std::uint8_t* p = r.take(8);
    // The map entry names a column by number, not by position, so it is matched against the
    // descriptors. An entry whose number matches none is passed over.
    for (ColumnDef& c : stored) {
      if (c.number == col) {
        c.hasLongValueMaps = true;
        c.longValueOwned = mapRef(p);
        c.longValueFree = mapRef(p + 4);
      }
    }
  }

  // Table order is by column number; keep the stored order for re-encoding.
  std::vector<std::uint16_t> order(numColumns);
  // Sorts positions rather than the columns themselves, so the stored order can still be worked
  // out afterwards. Stored numbers 2, 0, 1 give order = {1, 2, 0}.
  for (std::size_t i = 0; i < numColumns; ++i) order[i] = static_cast<std::uint16_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint16_t a, std::uint16_t b) { return stored[a].number < stored[b].number; });
  std::set<std::uint16_t> seen;
  for (std::uint16_t i : order) {
    // Numbers identify columns in indexes and long-value maps, so a duplicate would make those
    // references ambiguous.
    if (!seen.insert(stored[i].number).second) return Status::corruption(first, "two columns share a number");
    def.columns.push_back(stored[i]);
  }
  bool sorted = true;
  for (std::size_t i = 0; i < numColumns; ++i) sorted = sorted && order[i] == i;
  if (!sorted) {
    // storedOrder[k] = index in def.columns of the k-th stored descriptor.
    def.storedOrder.resize(numColumns);
    // Inverts `order`: with {1, 2, 0} it yields storedOrder = {2, 0, 1}, meaning that the first
    // stored descriptor is columns[2]. Files already in table order leave storedOrder empty.
    for (std::size_t pos = 0; pos < numColumns; ++pos) def.storedOrder[order[pos]] = static_cast<std::uint16_t>(pos);
  }
  *out = std::move(def);
  return Status::ok();
}

}  // namespace

// The real continuation pages are unknown here, so the first page's number is repeated for each of
// them; 5000 bytes give two equal entries. Errors, and the resulting `pages`, therefore name the
// first page throughout.
Status decodeTableDef(const std::vector<std::uint8_t>& logical, PageNo firstPage, TableDef* out) {
  std::vector<PageNo> pages{firstPage};
  for (std::size_t n = tableDefPageCount(logical.size()); pages.size() < n;) pages.push_back(firstPage);
  return decodeWithPages(logical, pages, out);
}

Status readTableDef(Pager& pager, PageNo page, TableDef* out) {
  std::vector<std::uint8_t> logical;
  std::vector<PageNo> pages;
  std::set<PageNo> visited;
  PageNo current = page;
  while (true) {
    // A next-page link back to any page already read would otherwise keep this loop running and
    // the buffer growing.
    if (!visited.insert(current).second) return Status::corruption(current, "table definition pages form a loop");
    PageRef ref;
    TIVORA_JET_TRY(pager.read(current, &ref));
    const PageBytes& bytes = *ref;
    if (bytes[kPageType] != kPageTypeTableDef) {
      return Status::corruption(current, "expected a table definition page (type 2), found type " +
                                             std::to_string(bytes[kPageType]));
    }
    pages.push_back(current);
    // Page one is kept with its header because definition offsets count from its start; later
    // pages drop their 8 header bytes. The buffer runs to the end of the last page, so it can hold
    // padding after the definition.
    if (logical.empty()) {
      logical.assign(bytes.begin(), bytes.end());
    } else {
      logical.insert(logical.end(), bytes.begin() + kContinuationData, bytes.end());
    }
    PageNo next = getU32(&bytes[kNextPage]);
    if (next == 0) break;
    current = next;
  }
  return decodeWithPages(logical, pages, out);
}

// The sections are appended in the order decodeWithPages() reads them, and a change to one needs
// the same change in the other. Bytes not set explicitly stay zero.
std::vector<std::uint8_t> encodeTableDef(const TableDef& def) {
  std::vector<std::uint8_t> b(kVariablePart, 0);
  b[kPageType] = kPageTypeTableDef;
  b[1] = 0x01;
  putU32(&b[kMagic], kTableMagic);
  putU32(&b[kRowCount], def.rowCount);
  putU32(&b[kAutoNumber], def.autoNumber);
  std::copy(def.unknown24.begin(), def.unknown24.end(), b.begin() + kAutoNumberFlag);
  b[kTableType] = def.tableType;
  putU16(&b[kMaxColumns], def.maxColumns);
  putU16(&b[kVarColumns], def.varColumns);
  putU16(&b[kColumns], static_cast<std::uint16_t>(def.columns.size()));
  putU32(&b[kLogicalIndexes], static_cast<std::uint32_t>(def.indexes.size()));
  putU32(&b[kRealIndexes], static_cast<std::uint32_t>(def.realIndexes.size()));
  putMapRef(&b[kOwnedMap], def.ownedPages);
  putMapRef(&b[kFreeMap], def.freePages);

  // Returns an offset, not a pointer, because growing the vector may move its storage. Take
  // addresses into `b` only after the append they belong to.
  auto append = [&](std::size_t n) {
    std::size_t at = b.size();
    b.resize(at + n, 0);
    return at;
  };
  auto appendName = [&](const std::u16string& name) {
    std::size_t at = append(2 + name.size() * 2);
    putU16(&b[at], static_cast<std::uint16_t>(name.size() * 2));
    for (std::size_t i = 0; i < name.size(); ++i) putU16(&b[at + 2 + 2 * i], name[i]);
  };

  for (const RealIndexDef& ix : def.realIndexes) {
    std::size_t at = append(kIndexCounterSize);
    putU32(&b[at], ix.counter);
    putU32(&b[at + 4], ix.uniqueCount);
    putU32(&b[at + 8], ix.counterExtra);
  }
  std::vector<std::size_t> order(def.columns.size());
  // storedOrder is used only when it has one entry per column. If it is empty, or its size no
  // longer matches because columns were added or removed, table order applies.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = def.storedOrder.size() == order.size() ? def.storedOrder[i] : i;
  for (std::size_t i : order) {
    const ColumnDef& c = def.columns[i];
    std::size_t at = append(kColumnSize);
    b[at] = static_cast<std::uint8_t>(c.type);
    putU32(&b[at + 1], kTableMagic);
    putU16(&b[at + 5], c.number);
    putU16(&b[at + 7], c.varIndex);
    putU16(&b[at + 9], c.number2);
    std::copy(c.misc.begin(), c.misc.end(), b.begin() + at + 11);
    b[at + 15] = c.flags;
    b[at + 16] = c.extFlags;
    putU32(&b[at + 17], c.unknown17);
    putU16(&b[at + 21], c.fixedOffset);
    putU16(&b[at + 23], c.length);
  }
  // Must use the same order as the descriptors, since names are matched to them by position alone.
  for (std::size_t i : order) appendName(def.columns[i].name);
  for (const RealIndexDef& ix : def.realIndexes) {
    std::size_t at = append(kRealIndexSize);
    putU32(&b[at], kIndexMagic);
    for (int slot = 0; slot < kIndexColumnSlots; ++slot) {
      std::uint8_t* p = &b[at + 4 + 3 * slot];
      if (static_cast<std::size_t>(slot) < ix.columns.size()) {
        putU16(p, ix.columns[slot].column);
        p[2] = ix.columns[slot].flags;
      } else {
        putU16(p, kIndexSlotUnused);
        p[2] = ix.unusedSlotBytes[slot];
      }
    }
    putMapRef(&b[at + 34], ix.usageMap);
    putU32(&b[at + 38], ix.rootPage);
    putU32(&b[at + 42], ix.unknown42);
    b[at + 46] = ix.flags;
  }
  for (const LogicalIndexDef& ix : def.indexes) {
    std::size_t at = append(kLogicalIndexSize);
    putU32(&b[at], kTableMagic);
    putU32(&b[at + 4], ix.number);
    putU32(&b[at + 8], ix.realIndex);
    b[at + 12] = ix.relatedType;
    putU32(&b[at + 13], static_cast<std::uint32_t>(ix.relatedIndex));
    putU32(&b[at + 17], ix.relatedTable);
    b[at + 21] = ix.cascadeUpdate;
    b[at + 22] = ix.cascadeDelete;
    b[at + 23] = ix.type;
    putU32(&b[at + 24], ix.unknown24);
  }
  for (const LogicalIndexDef& ix : def.indexes) appendName(ix.name);
  // Columns without maps get no entry at all; the others take 10 bytes, a 2-byte number and two
  // 4-byte pointers.
  for (std::size_t i : order) {
    const ColumnDef& c = def.columns[i];
    if (!c.hasLongValueMaps) continue;
    std::size_t at = append(10);
    putU16(&b[at], c.number);
    putMapRef(&b[at + 2], c.longValueOwned);
    putMapRef(&b[at + 6], c.longValueFree);
  }
  std::size_t at = append(2);
  putU16(&b[at], kLongValueMapsEnd);
  // Set last, when the size is final; it includes the two terminator bytes.
  putU32(&b[kLength], static_cast<std::uint32_t>(b.size()));
  return b;
}

// Rounds up the bytes left after page one: 4096 gives 1 page, 4097 gives 2, 8184 still 2, and 8185
// gives 3. The early return also keeps the subtraction from wrapping.
std::size_t tableDefPageCount(std::size_t size) {
  if (size <= kPageSize) return 1;
  const std::size_t per = kPageSize - kContinuationData;
  return 1 + (size - kPageSize + per - 1) / per;
}

std::vector<PageBytes> splitTableDef(const std::vector<std::uint8_t>& logical, const std::vector<PageNo>& pageNumbers) {
  std::vector<PageBytes> pages(pageNumbers.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PageBytes& p = pages[i];
    p.fill(0);
    std::size_t start = i == 0 ? 0 : kContinuationData;
    // Yields 0 once the data is used up, so a surplus page gets just its header.
    std::size_t n = std::min(kPageSize - start, logical.size() > pos ? logical.size() - pos : 0);
    if (n) std::copy(logical.begin() + pos, logical.begin() + pos + n, p.begin() + start);
    pos += n;
    // The header goes in after the copy because page one's copy covers bytes 0 to 7 too.
    p[kPageType] = kPageTypeTableDef;
    p[1] = 0x01;
    const std::size_t used = start + n;
    // Eight bytes are held back from the free space: 1000 used bytes leave 3088, and anything from
    // 4088 up gives 0 instead of wrapping.
    putU16(&p[kFreeSpace], static_cast<std::uint16_t>(used + 8 <= kPageSize ? kPageSize - used - 8 : 0));
    putU32(&p[kNextPage], i + 1 < pages.size() ? pageNumbers[i + 1] : 0);
  }
  return pages;
}

}  // namespace tivora::jet
