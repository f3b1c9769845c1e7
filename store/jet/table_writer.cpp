/*
 * Changes the rows of one table and keeps its indexes, long values, usage maps and counters in
 * step. Opening reads the definition and loads the maps and index trees; insert, update and remove
 * then check their input, change pages through the pager and adjust the counters in memory. A row
 * is known by its header slot, which stays put when the row's bytes move to another page, so index
 * entries hold that slot. commit() must follow to flush the changes in stages, each synced before
 * the next, so that pages reach the disk before those that point to them.
 */
#include "store/jet/table_writer.h"

#include <algorithm>
#include <limits>

#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"
#include "store/jet/row_locate.h"
#include "store/jet/text_codec.h"

namespace tivora::jet {

namespace {

// Index pages of one index, through the pager; new pages are recorded in
// the index's usage map.
class PagerIndexStore final : public IndexPageStore {
 public:
  // Holds references to all three helpers, so they must outlive the store and stay at the same
  // address.
  PagerIndexStore(Pager& pager, PageAllocator& allocator, UsageMapEditor& map, PageNo tdef)
      : pager_(pager), allocator_(allocator), map_(map), tdef_(tdef) {}

  // `buf` must have room for a full page; the bytes are copied out, so the page reference can be
  // dropped on return.
  Status readIndexPage(uint32_t page, uint8_t* buf) override {
    PageRef ref;
    TIVORA_JET_TRY(pager_.read(page, &ref));
    std::copy(ref->begin(), ref->end(), buf);
    return Status::ok();
  }
  Status writeIndexPage(uint32_t page, const uint8_t* buf) override {
    PageBytes bytes;
    std::copy(buf, buf + kPageSize, bytes.begin());
    return pager_.write(page, bytes);
  }
  // The page is given valid empty contents naming this table before it is allocated, then entered
  // in the index's usage map so that the index owns it.
  Status allocateIndexPage(uint32_t& page) override {
    IndexPage empty;
    empty.tdefPage = tdef_;
    PageBytes bytes{};
    TIVORA_JET_TRY(encodeIndexPage(empty, bytes.data()));
    TIVORA_JET_TRY(allocator_.allocate(bytes, &page));
    return map_.set(page, true, &allocator_);
  }
  // Leaves the index's map before going back to the allocator, so the page is not listed as owned
  // by the index when it is given up.
  Status releaseIndexPage(uint32_t page) override {
    TIVORA_JET_TRY(map_.set(page, false, &allocator_));
    return allocator_.release(page);
  }

 private:
  Pager& pager_;
  PageAllocator& allocator_;
  UsageMapEditor& map_;
  PageNo tdef_;
};

}  // namespace

// Does not call commit(); a caller who wants the changes kept has to do so before dropping the
// writer.
TableWriter::~TableWriter() = default;

// Uses the name only to find the definition page; the other overload then reads the definition
// again for the writer's own copy.
Status TableWriter::open(Database& db, std::u16string_view table, std::unique_ptr<TableWriter>* out) {
  if (!db.writable()) return Status::invalidArgument("database is open read-only");
  std::unique_ptr<Table> t;
  TIVORA_JET_TRY(db.openTable(table, &t));
  return open(db.pager(), t->tdefPage(), out);
}

Status TableWriter::open(Pager& pager, PageNo tdefPage, std::unique_ptr<TableWriter>* out) {
  if (!pager.writable()) return Status::invalidArgument("database is open read-only");
  TableDef def;
  TIVORA_JET_TRY(readTableDef(pager, tdefPage, &def));
  std::unique_ptr<TableWriter> w(new TableWriter(pager, std::move(def)));
  // Remembers the value found in the file, so commit() can tell whether the AutoNumber has to be
  // written ahead of the rows. It is read from w->def_ because `def` has been moved from.
  w->committedAutoNumber_ = w->def_.autoNumber;
  TIVORA_JET_TRY(w->init());
  *out = std::move(w);
  return Status::ok();
}

// Refuses the whole table if any index is of a kind the writer cannot maintain, since changing
// rows without it would leave that index out of date.
Status TableWriter::init() {
  for (std::size_t i = 0; i < def_.columns.size(); ++i) {
    // The first Long AutoNumber column is the one numbered here; autoColumn_ stays unset if there
    // is none.
    if (def_.columns[i].isAutoNumber() && def_.columns[i].type == ColumnType::Long) {
      autoColumn_ = i;
      break;
    }
  }
  TIVORA_JET_TRY(allocator_.load(pager_));
  TIVORA_JET_TRY(owned_.load(pager_, def_.ownedPages.at));
  TIVORA_JET_TRY(free_.load(pager_, def_.freePages.at));
  // One entry per column, so column positions index it directly; only the long-value columns are
  // loaded.
  longValues_.resize(def_.columns.size());
  for (std::size_t i = 0; i < def_.columns.size(); ++i) {
    if (isLongValueType(def_.columns[i].type)) {
      TIVORA_JET_TRY(longValues_[i].load(pager_, allocator_, def_.columns[i]));
    }
  }
  for (std::size_t r = 0; r < def_.realIndexes.size(); ++r) {
    const RealIndexDef& real = def_.realIndexes[r];
    // Held by pointer because the page store keeps a reference to state->map, which must not move
    // when indexes_ grows.
    auto state = std::make_unique<IndexState>();
    state->real = r;
    bool found = false;
    // Just one shape is accepted: a single ascending column of type Long. An index over two
    // columns, or a descending one, ends in NotSupported.
    if (real.columns.size() == 1 && (real.columns[0].flags & kIndexColumnAscending)) {
      for (std::size_t c = 0; c < def_.columns.size(); ++c) {
        // The index names its column by number, while state->column is a position in def_.columns.
        // The two differ when numbers have gaps: numbers 0, 1, 3 put column 3 at position 2.
        if (def_.columns[c].number == real.columns[0].column && def_.columns[c].type == ColumnType::Long) {
          state->column = c;
          found = true;
        }
      }
    }
    if (!found) return Status::notSupported("table has an index this engine cannot keep up to date");
    TIVORA_JET_TRY(state->map.load(pager_, real.usageMap.at));
    state->pages = std::make_unique<PagerIndexStore>(pager_, allocator_, state->map, def_.firstPage);
    state->tree = std::make_unique<IndexTree>(*state->pages, real.rootPage, def_.firstPage);
    indexes_.push_back(std::move(state));
  }
  return Status::ok();
}

// NULL fails here as well, as it holds no int64, so a row cannot be inserted with an empty indexed
// column. The range test must precede the cast: 2147483648 is refused rather than wrapped to a
// negative key.
Status TableWriter::indexKey(const IndexState& ix, const Value& v, std::string* key) const {
  const auto* n = std::get_if<std::int64_t>(&v);
  if (!n) return Status::invalidArgument("indexed column needs a whole number");
  if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
    return Status::invalidArgument("value out of range for a Long column");
  }
  (void)ix;
  *key = longIndexKey(std::int32_t(*n));
  return Status::ok();
}

// Produces one field per column and touches no page, so a wrong type or an overlong value is
// reported before anything is changed. Columns not in `wanted` stay empty for the caller to fill.
Status TableWriter::encodeFields(const std::vector<Value>& values, const std::vector<bool>& wanted,
                                 std::vector<FieldBytes>* fields,
                                 std::vector<std::vector<std::uint8_t>>* longData, const Value* autoValue) const {
  fields->assign(def_.columns.size(), FieldBytes{});
  longData->assign(def_.columns.size(), {});
  for (std::size_t i = 0; i < def_.columns.size(); ++i) {
    if (!wanted[i]) continue;
    const ColumnDef& c = def_.columns[i];
    // The caller's vector is not copied or altered; an assigned AutoNumber simply takes the place
    // of the NULL at that position.
    const Value& v = (autoValue && autoColumn_ && i == *autoColumn_) ? *autoValue : values[i];
    FieldBytes& f = (*fields)[i];
    if (c.isFixed() || c.type == ColumnType::Bool) {
      // Even a NULL gets its full width in zero bytes, because a fixed column keeps its place in
      // the row.
      f.bytes.assign(fixedSizeOf(c.type), 0);
      if (c.type == ColumnType::Bool) {
        if (isNull(v)) continue;
        const bool* b = std::get_if<bool>(&v);
        if (!b) return Status::invalidArgument("Yes/No column needs true or false");
        // A Yes/No value lives in the presence flag alone. False and NULL both leave it clear, so
        // the two are stored alike.
        f.present = *b;
        continue;
      }
      if (isNull(v)) continue;
      TIVORA_JET_TRY(encodeFixedValue(c.type, v, f.bytes.data()));
      f.present = true;
      continue;
    }
    if (isNull(v)) continue;
    f.present = true;
    switch (c.type) {
      case ColumnType::Text: {
        const auto* s = std::get_if<std::u16string>(&v);
        if (!s) return Status::invalidArgument("Text column needs text");
        // The column length is in bytes at two per character, so 100 allows 50 characters; 0 means
        // no limit. The test uses the text's length before any compression.
        if (c.length && s->size() > c.length / 2u) return Status::invalidArgument("text longer than the column allows");
        f.bytes = encodeText(*s, c.isCompressed());
        break;
      }
      case ColumnType::Binary: {
        const auto* b = std::get_if<Bytes>(&v);
        if (!b) return Status::invalidArgument("Binary column needs bytes");
        if (c.length && b->size() > c.length) return Status::invalidArgument("value longer than the column allows");
        f.bytes = *b;
        break;
      }
      // The encoded text goes to longData, not to the field. The field's own bytes are filled in
      // by placeLongValues(), once it is known where the data will go.
      case ColumnType::Memo: {
        const auto* s = std::get_if<std::u16string>(&v);
        if (!s) return Status::invalidArgument("Memo column needs text");
        (*longData)[i] = encodeText(*s, c.isCompressed());
        break;
      }
      case ColumnType::Ole: {
        const auto* b = std::get_if<Bytes>(&v);
        if (!b) return Status::invalidArgument("OLE column needs bytes");
        (*longData)[i] = *b;
        break;
      }
      default:
        return Status::notSupported("column type not supported for writing");
    }
  }
  return Status::ok();
}

Status TableWriter::placeLongValues(std::vector<FieldBytes>& fields,
                                    const std::vector<std::vector<std::uint8_t>>& longData,
                                    const std::vector<bool>& wanted) {
  // Size the row with a bare header for every new long value, then let the
  // values inline in column order while the row has room.
  std::vector<LongValueForm> forms(fields.size(), LongValueForm::Inline);
  // The last term is the null mask, one bit per column up to maxColumns, rounded up: 9 columns
  // take 2 bytes. With a fixed area of 12 bytes the start size is 12 + 6 + 2 = 20.
  std::size_t size = 2 + def_.fixedAreaSize() + 2 + 2 + (std::size_t(def_.maxColumns) + 7) / 8;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ColumnDef& c = def_.columns[i];
    if (c.isFixed() || c.type == ColumnType::Bool) continue;
    // Added for a NULL variable column too, before the presence test.
    size += 2;
    if (!fields[i].present) continue;
    const bool fresh = wanted[i] && isLongValueType(c.type);
    // A long value that is not being changed keeps its stored bytes, so its present size counts; a
    // new one counts as a header until its form is chosen.
    size += fresh ? kLongValueHeaderSize : fields[i].bytes.size();
  }
  // Tested before any long value is written, so a row that cannot fit even with bare headers
  // leaves no long-value pages behind.
  if (size > kMaxRowSize) return Status::invalidArgument("row too long");
  std::size_t room = kMaxRowSize - size;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!(wanted[i] && fields[i].present && isLongValueType(def_.columns[i].type))) continue;
    // The header was already charged to `size`, so it is added back for the choice and just the
    // data is deducted. With room for 500 bytes, an inline value of 300 leaves 200 for the columns
    // after it.
    forms[i] = chooseLongValueForm(longData[i].size(), room + kLongValueHeaderSize);
    if (forms[i] == LongValueForm::Inline) room -= longData[i].size();
  }
  // Writes in a second pass, when all forms are settled, and leaves in each field the bytes that
  // the row will store.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!(wanted[i] && fields[i].present && isLongValueType(def_.columns[i].type))) continue;
    TIVORA_JET_TRY(longValues_[i].write(longData[i].data(), longData[i].size(), forms[i], &fields[i].bytes));
  }
  return Status::ok();
}

// Returns a page with room for `size` bytes, keeping current_ as the page being filled; 0 means
// none is chosen yet.
Status TableWriter::findRowSpace(std::size_t size, PageNo* out) {
  if (current_ == 0) {
    // Continue on the last page of the table that still has room.
    PageNo last = 0;
    bool found = false;
    // The map's answer is treated as a hint: the page is used only if the table owns it, it lies
    // inside the file, and its header shows a data page of this table. Otherwise a new page is
    // taken.
    TIVORA_JET_TRY(free_.last(&last, &found));
    bool owned = false;
    if (found) TIVORA_JET_TRY(owned_.contains(last, &owned));
    if (found && owned && last < pager_.pageCount()) {
      PageRef ref;
      TIVORA_JET_TRY(pager_.read(last, &ref));
      if ((*ref)[0] == kPageTypeData && getU32(ref->data() + data_offset::kOwner) == def_.firstPage) current_ = last;
    }
  }
  if (current_ != 0) {
    PageRef ref;
    TIVORA_JET_TRY(pager_.read(current_, &ref));
    if (dataPageHasRoom(*ref, size)) {
      *out = current_;
      return Status::ok();
    }
    // The page is taken off the free map as soon as one row does not fit, even if a smaller one
    // would; noteRoom() puts it back when space is released.
    TIVORA_JET_TRY(free_.set(current_, false, &allocator_));
    current_ = 0;
  }
  PageBytes page{};
  initDataPage(page, def_.firstPage);
  TIVORA_JET_TRY(allocator_.allocate(page, &current_));
  // Recorded in both maps: as owned, so that the page belongs to the table, and as having room, so
  // that a later writer can continue on it.
  TIVORA_JET_TRY(owned_.set(current_, true, &allocator_));
  TIVORA_JET_TRY(free_.set(current_, true, &allocator_));
  markDataPage(current_);
  // No slot on a new page is referred to from the disk yet, so commit() can flush it in the first
  // group of rows.
  earlyPages_.insert(current_);
  *out = current_;
  return Status::ok();
}

// Edits a copy of the page and writes it back at the end, so a failed step leaves the pager's page
// as it was.
Status TableWriter::addRowToPage(const std::vector<std::uint8_t>& row, std::uint16_t flags, RowId* at) {
  PageNo pageNo = 0;
  TIVORA_JET_TRY(findRowSpace(row.size(), &pageNo));
  PageRef ref;
  TIVORA_JET_TRY(pager_.read(pageNo, &ref));
  PageBytes page = *ref;
  std::uint16_t slot = 0;
  TIVORA_JET_TRY(dataPageAddRow(page, pageNo, row.data(), row.size(), &slot));
  // Adding takes no flags, so the row is put in plainly and then replaced by itself with the flags
  // set.
  if (flags) TIVORA_JET_TRY(dataPageReplaceRow(page, pageNo, slot, row.data(), row.size(), flags));
  TIVORA_JET_TRY(pager_.write(pageNo, page));
  markDataPage(pageNo);
  // A row stored with this flag is the body of a moved row, and the slot that will point to it
  // lies elsewhere. Flushing this page early puts the body on disk before the pointer.
  if (flags & kRowDeleted) earlyPages_.insert(pageNo);
  *at = RowId{pageNo, slot};
  return Status::ok();
}

// Accepts any RowId, even a stale one: a page outside the file, of another type or of another
// table is NotFound, as is a row past the page's count. `slot` holds offsets into `page`, so the
// two belong together.
Status TableWriter::readSlot(RowId id, RowSlot* slot, PageRef* page) {
  if (id.page >= pager_.pageCount()) return Status::notFound("no row at that place");
  TIVORA_JET_TRY(pager_.read(id.page, page));
  const PageBytes& p = **page;
  if (p[0] != kPageTypeData || getU32(p.data() + data_offset::kOwner) != def_.firstPage) {
    return Status::notFound("page holds no rows of this table");
  }
  std::uint16_t count = 0;
  TIVORA_JET_TRY(dataPageRowCount(p, id.page, &count));
  if (id.row >= count) return Status::notFound("no row at that place");
  return dataPageSlot(p, id.page, id.row, slot);
}

Status TableWriter::locate(RowId header, RowId* target, bool* moved) {
  RowSlot slot;
  PageRef page;
  TIVORA_JET_TRY(readSlot(header, &slot, &page));
  // The body of a moved row carries the deleted flag too, so its own address is refused here and
  // it can be reached only through its header slot.
  if (slot.deleted) return Status::notFound("row is deleted");
  LocatedRow row;
  TIVORA_JET_TRY(locateRowOnPage(pager_, def_.firstPage, std::move(page), header.page, header.row, &row));
  *target = RowId{row.pageNo, row.storedRow};
  *moved = slot.overflow;
  return Status::ok();
}

// Takes the address of the row's bytes, as given by locate(), and does not test the deleted flag,
// which a moved body carries. `fields` are copies, but `refs` point into the page, so `page` must
// be kept while they are used.
Status TableWriter::decodeStored(RowId at, std::vector<FieldBytes>* fields, std::vector<FieldRef>* refs,
                                 PageRef* page) {
  RowSlot slot;
  TIVORA_JET_TRY(readSlot(at, &slot, page));
  TIVORA_JET_TRY(decodeRow(def_, (*page)->data() + slot.start, slot.size(), at.page, refs));
  fields->assign(def_.columns.size(), FieldBytes{});
  for (std::size_t i = 0; i < refs->size(); ++i) {
    const FieldRef& r = (*refs)[i];
    FieldBytes& f = (*fields)[i];
    f.present = r.present;
    if (def_.columns[i].isFixed()) {
      f.bytes.assign(fixedSizeOf(def_.columns[i].type), 0);
      if (r.present && r.size == f.bytes.size()) std::copy(r.data, r.data + r.size, f.bytes.begin());
    } else if (r.present) {
      f.bytes.assign(r.data, r.data + r.size);
    }
  }
  return Status::ok();
}

// A page missing from the owned map is left out of the free map as well, so the free map gains no
// page that the table does not own.
Status TableWriter::noteRoom(PageNo page) {
  bool owned = false;
  TIVORA_JET_TRY(owned_.contains(page, &owned));
  if (owned) TIVORA_JET_TRY(free_.set(page, true, &allocator_));
  return Status::ok();
}

// Checks and encodes everything first, then stores the row, then its index entries, which need the
// slot the row was given. Counters change last.
Status TableWriter::insert(const std::vector<Value>& input, std::int64_t* id, RowId* where) {
  if (input.size() != def_.columns.size()) return Status::invalidArgument("one value per column expected");
  const std::vector<Value>& values = input;
  Value assigned;  // the AutoNumber value, when the caller left it NULL
  std::int64_t newId = 0;
  // Worked out in a local, so an insert refused further down uses up no number.
  std::uint32_t counter = def_.autoNumber;
  if (autoColumn_) {
    const Value& v = input[*autoColumn_];
    if (isNull(v)) {
      // The last number that can be given out is 2147483647; one more would not fit a Long.
      if (def_.autoNumber >= std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
        return Status::notSupported("AutoNumber values are used up");
      }
      newId = std::int64_t(def_.autoNumber) + 1;
      assigned = newId;
    } else {
      const auto* n = std::get_if<std::int64_t>(&v);
      if (!n || *n < 1 || *n > std::numeric_limits<std::int32_t>::max()) {
        return Status::invalidArgument("AutoNumber value must be a positive Long");
      }
      newId = *n;
    }
    // A number chosen by the caller can raise the counter but not lower it: at 41, an explicit 100
    // makes the next one 101, while an explicit 7 leaves 42 as next.
    counter = std::max<std::uint32_t>(counter, std::uint32_t(newId));
  }

  std::vector<std::string> keys(indexes_.size());
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    IndexState& ix = *indexes_[i];
    // The input still holds NULL for a number assigned above, so the key must come from
    // `assigned`.
    const bool filledIn = autoColumn_ && ix.column == *autoColumn_ && !isNull(assigned);
    TIVORA_JET_TRY(indexKey(ix, filledIn ? assigned : values[ix.column], &keys[i]));
    if (def_.realIndexes[ix.real].flags & kIndexUnique) {
      IndexEntry found;
      Status s = ix.tree->find(keys[i], found);
      if (s.isOk()) return Status::invalidArgument("value already present in a unique index");
      // NotFound is the wanted answer; any other failure means the index could not be searched and
      // must not pass for a free key.
      if (s.code() != StatusCode::NotFound) return s;
    }
  }

  const std::vector<bool> all(def_.columns.size(), true);
  std::vector<FieldBytes> fields;
  std::vector<std::vector<std::uint8_t>> longData;
  TIVORA_JET_TRY(encodeFields(values, all, &fields, &longData, isNull(assigned) ? nullptr : &assigned));
  TIVORA_JET_TRY(placeLongValues(fields, longData, all));
  std::vector<std::uint8_t> row;
  TIVORA_JET_TRY(encodeRow(def_, fields, &row));
  RowId at;
  TIVORA_JET_TRY(addRowToPage(row, 0, &at));
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    IndexEntry e;
    e.key = keys[i];
    // The row was just added and has not moved, so its place is also its header slot, the address
    // the entry keeps from now on.
    e.page = at.page;
    e.row = std::uint8_t(at.row);
    TIVORA_JET_TRY(indexes_[i]->tree->insert(e));
    RealIndexDef& real = def_.realIndexes[indexes_[i]->real];
    ++real.counter;
    ++real.uniqueCount;
  }
  ++def_.rowCount;
  def_.autoNumber = counter;
  definitionDirty_ = true;
  // Without an AutoNumber column the caller gets 0.
  if (id) *id = newId;
  if (where) *where = at;
  return Status::ok();
}

// Raises the counter without adding a row. From 41, skipping to 100 makes 101 the next number; a
// later call with 50 does nothing and still succeeds.
Status TableWriter::skipAutoNumbersTo(std::uint32_t last) {
  if (!autoColumn_) return Status::invalidArgument("the table has no AutoNumber column");
  if (last > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
    return Status::invalidArgument("AutoNumber value must be a positive Long");
  }
  if (last <= def_.autoNumber) return Status::ok();
  def_.autoNumber = last;
  definitionDirty_ = true;
  return Status::ok();
}

// Changes are pairs of column position and new value; if a column is named twice, the last value
// counts. All pairs are checked before the row is read, so a bad one changes nothing.
Status TableWriter::update(RowId header, const std::vector<std::pair<std::size_t, Value>>& changes) {
  std::vector<bool> wanted(def_.columns.size(), false);
  std::vector<Value> values(def_.columns.size());
  for (const auto& [col, value] : changes) {
    if (col >= def_.columns.size()) return Status::invalidArgument("no such column");
    if (autoColumn_ && col == *autoColumn_) return Status::invalidArgument("the AutoNumber value never changes");
    // Because key columns cannot change and the header slot stays, an update has no index entry to
    // touch.
    for (const auto& ix : indexes_) {
      if (ix->column == col) return Status::invalidArgument("indexed columns cannot change");
    }
    wanted[col] = true;
    values[col] = value;
  }

  RowId target;
  bool moved = false;
  TIVORA_JET_TRY(locate(header, &target, &moved));
  std::vector<FieldBytes> fields;
  std::vector<FieldRef> refs;
  PageRef oldPage;
  TIVORA_JET_TRY(decodeStored(target, &fields, &refs, &oldPage));
  // Old long values of changed columns, freed once the new row is in place.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> oldLong;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Copies the stored field, not the data it leads to; that is what free() needs to find the old
    // value after the row has been overwritten.
    if (wanted[i] && fields[i].present && isLongValueType(def_.columns[i].type)) oldLong.emplace_back(i, fields[i].bytes);
  }

  std::vector<FieldBytes> fresh;
  std::vector<std::vector<std::uint8_t>> longData;
  TIVORA_JET_TRY(encodeFields(values, wanted, &fresh, &longData));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Unchanged columns keep their stored bytes, so an untouched Memo or OLE value is carried over
    // by its field without being rewritten.
    if (wanted[i]) fields[i] = fresh[i];
  }
  TIVORA_JET_TRY(placeLongValues(fields, longData, wanted));
  std::vector<std::uint8_t> row;
  TIVORA_JET_TRY(encodeRow(def_, fields, &row));

  RowSlot slot;
  PageRef ref;
  TIVORA_JET_TRY(readSlot(target, &slot, &ref));
  PageBytes page = *ref;
  // The old bytes are given up by the replacement, so they count as room: an old row of 120 bytes
  // on a page with 30 free can grow to 150.
  if (row.size() <= slot.size() + dataPageFreeSpace(page)) {
    // A row that had moved earlier stays a moved body, so its deleted flag is set again; without
    // it a scan would return the row twice, here and through its header.
    TIVORA_JET_TRY(
        dataPageReplaceRow(page, target.page, target.row, row.data(), row.size(), moved ? kRowDeleted : 0));
    TIVORA_JET_TRY(pager_.write(target.page, page));
    markDataPage(target.page);
    if (row.size() < slot.size()) TIVORA_JET_TRY(noteRoom(target.page));
  } else {
    // Too big for its page: the row moves, its slot keeps a pointer, and
    // index entries (which point at the slot) stay as they are.
    RowId fresh;
    // The new body is stored before the header is pointed at it, since the pointer needs its
    // address.
    TIVORA_JET_TRY(addRowToPage(row, kRowDeleted, &fresh));
    // The earlier body is dropped and the header redirected to the new one, so a row that moves
    // repeatedly is still one hop from its header.
    if (moved) {
      TIVORA_JET_TRY(pager_.read(target.page, &ref));
      page = *ref;
      TIVORA_JET_TRY(dataPageDeleteRow(page, target.page, target.row));
      TIVORA_JET_TRY(pager_.write(target.page, page));
      markDataPage(target.page);
      TIVORA_JET_TRY(noteRoom(target.page));
    }
    // Read afresh, because the new body may have been placed on this very page or the old one
    // deleted from it.
    TIVORA_JET_TRY(pager_.read(header.page, &ref));
    page = *ref;
    std::uint8_t pointer[4];
    putU32(pointer, pointerFromRowId(fresh));
    TIVORA_JET_TRY(dataPageReplaceRow(page, header.page, header.row, pointer, sizeof pointer, kRowOverflow));
    TIVORA_JET_TRY(pager_.write(header.page, page));
    markDataPage(header.page);
    TIVORA_JET_TRY(noteRoom(header.page));
  }
  for (const auto& [col, field] : oldLong) {
    TIVORA_JET_TRY(longValues_[col].free(field.data(), field.size(), target.page));
  }
  return Status::ok();
}

// Gathers keys and long-value fields from the stored row first, since they cannot be recovered
// once its slots are deleted.
Status TableWriter::remove(RowId header) {
  RowId target;
  bool moved = false;
  TIVORA_JET_TRY(locate(header, &target, &moved));
  std::vector<FieldBytes> fields;
  std::vector<FieldRef> refs;
  PageRef ref;
  TIVORA_JET_TRY(decodeStored(target, &fields, &refs, &ref));

  std::vector<std::string> keys(indexes_.size());
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    const IndexState& ix = *indexes_[i];
    const ColumnDef& c = def_.columns[ix.column];
    Value v;
    if (fields[ix.column].present) {
      TIVORA_JET_TRY(decodeFixedValue(c.type, fields[ix.column].bytes.data(), fields[ix.column].bytes.size(),
                                      c.scale(), &v));
    }
    Status s = indexKey(ix, v, &keys[i]);
    // Insert refuses NULL in an indexed column, so failing to build a key from stored bytes points
    // to damage and not to bad input.
    if (!s.isOk()) return Status::corruption(target.page, "indexed column of a stored row is NULL");
  }

  std::vector<RowId> slots = {target};
  // A moved row occupies two slots, its body and the pointer in its header; leaving either would
  // waste space or leave a pointer to nothing.
  if (moved) slots.push_back(header);
  for (RowId at : slots) {
    TIVORA_JET_TRY(pager_.read(at.page, &ref));
    PageBytes page = *ref;
    ref.reset();  // lets the pager change its buffer in place
    TIVORA_JET_TRY(dataPageDeleteRow(page, at.page, at.row));
    TIVORA_JET_TRY(pager_.write(at.page, page));
    markDataPage(at.page);
    TIVORA_JET_TRY(noteRoom(at.page));
  }
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    IndexEntry e;
    e.key = keys[i];
    // Entries are filed under the header slot, so the target's address would not be found for a
    // moved row.
    e.page = header.page;
    e.row = std::uint8_t(header.row);
    Status s = indexes_[i]->tree->remove(e);
    if (s.code() == StatusCode::NotFound) return Status::corruption(header.page, "row missing from its index");
    TIVORA_JET_TRY(s);
    RealIndexDef& real = def_.realIndexes[indexes_[i]->real];
    // Stops at zero, so a count that was already too low in the file does not wrap to a huge one;
    // rowCount is guarded in the same way.
    if (real.counter > 0) --real.counter;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].present && isLongValueType(def_.columns[i].type)) {
      TIVORA_JET_TRY(longValues_[i].free(fields[i].bytes.data(), fields[i].bytes.size(), target.page));
    }
  }
  if (def_.rowCount > 0) --def_.rowCount;
  definitionDirty_ = true;
  return Status::ok();
}

// Looks the number up in the index on the AutoNumber column and does no scan, so it fails with
// NotSupported if there is no such index. The result is a header slot, as update() and remove()
// expect.
Status TableWriter::findById(std::int64_t id, RowId* out) {
  if (!autoColumn_) return Status::notSupported("table has no AutoNumber column");
  // Checked before the cast, which would turn 4294967297 into 1 and find the wrong row.
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
    return Status::notFound("no row with that ID");
  }
  for (const auto& ix : indexes_) {
    if (ix->column != *autoColumn_) continue;
    IndexEntry e;
    Status s = ix->tree->find(longIndexKey(std::int32_t(id)), e);
    if (s.code() == StatusCode::NotFound) return Status::notFound("no row with that ID");
    TIVORA_JET_TRY(s);
    *out = RowId{e.page, e.row};
    return Status::ok();
  }
  return Status::notSupported("the AutoNumber column has no index");
}

// Patches the counters into the existing first page instead of encoding the definition again, so
// all its other bytes stay as they are.
Status TableWriter::writeDefinitionCounters() {
  PageRef ref;
  TIVORA_JET_TRY(pager_.read(def_.firstPage, &ref));
  PageBytes page = *ref;
  putU32(page.data() + tdef_offset::kRowCount, def_.rowCount);
  putU32(page.data() + tdef_offset::kAutoNumber, def_.autoNumber);
  for (std::size_t i = 0; i < def_.realIndexes.size(); ++i) {
    const std::size_t at = tdef_offset::kVariablePart + i * tdef_offset::kIndexCounterSize;
    // Counter entry i starts at 63 + 12 * i. Entry 335 starts at 4083 and its two counters end at
    // 4091, which fits; entry 336 starts at 4095 and is refused, as its bytes would continue on
    // another page.
    if (at + 8 > kPageSize) return Status::notSupported("index counters beyond the first definition page");
    putU32(page.data() + at, def_.realIndexes[i].counter);
    putU32(page.data() + uniqueCountOffset(i), def_.realIndexes[i].uniqueCount);
  }
  return pager_.write(def_.firstPage, page);
}

// The sync makes this a barrier: pages of a later stage are not flushed by commit() until these
// have been synced. An empty stage costs no sync.
Status TableWriter::flushAndSync(std::span<const PageNo> pages) {
  if (pages.empty()) return Status::ok();
  TIVORA_JET_TRY(pager_.flushPages(pages));
  return pager_.file().sync();
}

// Stops at the first failure, so no later stage is started on top of one that did not reach the
// disk.
Status TableWriter::commit() {
  // 0. The AutoNumber counter and the pages taken from the free-page map
  // first: if the process dies before the rows are complete, their numbers
  // are skipped and their pages leak, but neither is handed out twice.
  std::vector<PageNo> stage;
  if (def_.autoNumber != committedAutoNumber_) {
    PageRef ref;
    TIVORA_JET_TRY(pager_.read(def_.firstPage, &ref));
    PageBytes page = *ref;
    // Just the AutoNumber goes out here; the row count and index counters wait for the last stage,
    // when the rows they count are in place.
    putU32(page.data() + tdef_offset::kAutoNumber, def_.autoNumber);
    TIVORA_JET_TRY(pager_.write(def_.firstPage, page));
    stage.push_back(def_.firstPage);
  }
  if (allocator_.dirty()) {
    for (PageNo p : allocator_.mapPagesWritten()) stage.push_back(p);
    TIVORA_JET_TRY(allocator_.storeAllocations());
  }
  TIVORA_JET_TRY(flushAndSync(stage));
  // Updated after the sync, so a failed attempt leaves the difference standing and the next commit
  // writes the number again.
  committedAutoNumber_ = def_.autoNumber;

  // 1. Rows and long values, each page after the pages it points to: new
  // long values and rows no one reaches yet, then the pages that reach
  // them, then long values no row reaches any more.
  stage.assign(earlyPages_.begin(), earlyPages_.end());
  for (LongValueWriter& lv : longValues_) {
    for (PageNo p : lv.takeChangedPages()) stage.push_back(p);
  }
  TIVORA_JET_TRY(flushAndSync(stage));
  stage.clear();
  for (PageNo p : dataPages_) {
    // A page can be in both sets; those in earlyPages_ went out with the group before.
    if (!earlyPages_.count(p)) stage.push_back(p);
  }
  TIVORA_JET_TRY(flushAndSync(stage));
  dataPages_.clear();
  lastDataPageValid_ = false;
  earlyPages_.clear();
  stage.clear();
  for (LongValueWriter& lv : longValues_) {
    // Old long values are released only now, when the rows that stopped using them are synced.
    // Done earlier, a crash could leave a row on disk whose long value was already gone.
    TIVORA_JET_TRY(lv.applyFrees());
    for (PageNo p : lv.takeChangedPages()) stage.push_back(p);
  }
  TIVORA_JET_TRY(flushAndSync(stage));

  // 2. Index pages.
  stage.clear();
  for (const auto& ix : indexes_) {
    // Index pages follow the row pages, so the entry of a newly inserted row does not reach the
    // disk before the row it points to.
    for (PageNo p : ix->tree->dirtyPages()) stage.push_back(p);
    TIVORA_JET_TRY(ix->tree->flush());
  }
  TIVORA_JET_TRY(flushAndSync(stage));

  // 3. Usage maps, the free-page map, and pages given back.
  stage.clear();
  // The maps come after the rows and indexes they describe, and pages given back to the allocator
  // are stored in this same stage, once the synced pages no longer use them.
  for (UsageMapEditor* m : {&owned_, &free_}) {
    for (PageNo p : m->pagesWritten()) stage.push_back(p);
    TIVORA_JET_TRY(m->store());
  }
  for (LongValueWriter& lv : longValues_) TIVORA_JET_TRY(lv.storeMaps(&stage));
  for (const auto& ix : indexes_) {
    for (PageNo p : ix->map.pagesWritten()) stage.push_back(p);
    TIVORA_JET_TRY(ix->map.store());
  }
  for (PageNo p : allocator_.pagesWritten()) stage.push_back(p);
  TIVORA_JET_TRY(allocator_.store());
  TIVORA_JET_TRY(flushAndSync(stage));
  // Called after the sync has succeeded, so the allocator is not told of a commit that failed.
  allocator_.committed();

  // 4. The definition: row count and index counters last.
  if (definitionDirty_) {
    TIVORA_JET_TRY(writeDefinitionCounters());
    const PageNo tdef = def_.firstPage;
    TIVORA_JET_TRY(flushAndSync(std::span<const PageNo>(&tdef, 1)));
    definitionDirty_ = false;
  }
  // Picks up any page still dirty that none of the stages listed, so a successful return leaves
  // nothing waiting in the pager.
  if (pager_.dirtyCount() > 0) TIVORA_JET_TRY(pager_.sync());
  return Status::ok();
}

}  // namespace tivora::jet
