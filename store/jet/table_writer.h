// Changing the rows of one table: insert, update, delete, and lookup by the
// AutoNumber key through the primary-key index.
//
// Tables this writer handles: any column types; indexes only on one Long
// column, ascending (the shape of the source table: PrimaryKey on ID). A
// table with any other index is refused with NotSupported, since its index
// could not be kept right.
//
// Changes go to the pager as dirty pages and reach the file in commit(), in
// an order chosen so that a process killed during commit() leaves a file
// that opens and reads with every earlier commit intact:
//   0. the AutoNumber counter and the free-page map with the pages taken
//      (not yet those given back), sync: numbers and pages never reused
//   1. new long values, new pages and moved rows, sync; then the other
//      data pages, sync; then long values given up, sync
//   2. index pages, sync
//   3. usage maps, the free-page map and released pages, sync
//   4. the table definition (row count, AutoNumber, index counters), sync
// After an error from insert/update/remove the writer must not be used
// again before reopening (the operation may be half applied in memory).
//
// The writer borrows the pager; it must not outlive it. Not thread-safe.
// Readers of the same pager (Table::scan) see uncommitted changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "store/jet/column_value.h"
#include "store/jet/database.h"
#include "store/jet/index_tree.h"
#include "store/jet/long_value_writer.h"
#include "store/jet/map_editor.h"
#include "store/jet/page_allocator.h"
#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"
#include "store/jet/table_def.h"

namespace tivora::jet {

class TableWriter {
 public:
  static Status open(Database& db, std::u16string_view table, std::unique_ptr<TableWriter>* out);
  static Status open(Pager& pager, PageNo tdefPage, std::unique_ptr<TableWriter>* out);
  ~TableWriter();

  const TableDef& def() const { return def_; }
  std::uint32_t rowCount() const { return def_.rowCount; }
  // The value insert() gives the AutoNumber column when the caller leaves
  // it NULL.
  std::int64_t nextAutoNumber() const { return std::int64_t(def_.autoNumber) + 1; }

  // Adds a row. `values` has one entry per column, in table order. A NULL
  // AutoNumber field gets the next number; a given one is kept (it must not
  // be in use) and the counter moves past it. *id receives the row's
  // AutoNumber value (0 when the table has none), *where its slot.
  Status insert(const std::vector<Value>& values, std::int64_t* id, RowId* where = nullptr);

  // Changes the given columns (index into def().columns, new value) of the
  // row reached through `row`. Indexed columns cannot change. A row that no
  // longer fits its page moves, leaving a pointer in its slot.
  Status update(RowId row, const std::vector<std::pair<std::size_t, Value>>& changes);

  // Deletes the row reached through `row` with its long values and index
  // entries. NotFound when the slot holds no live row.
  Status remove(RowId row);

  // The slot of the row whose AutoNumber column equals `id`. NotFound when
  // there is none.
  Status findById(std::int64_t id, RowId* out);

  // Moves the AutoNumber counter so that no number up to `last` is given
  // out again (it never moves back): a copy of a table keeps its next
  // number. InvalidArgument without an AutoNumber column.
  Status skipAutoNumbersTo(std::uint32_t last);

  // Index of the AutoNumber column, if the table has one.
  std::optional<std::size_t> autoNumberColumn() const { return autoColumn_; }

  // Writes every change to the file in the order described above.
  Status commit();

 private:
  TableWriter(Pager& pager, TableDef def) : pager_(pager), def_(std::move(def)) {}
  Status init();

  struct IndexState {
    std::size_t real = 0;    // position in def_.realIndexes
    std::size_t column = 0;  // position in def_.columns
    std::unique_ptr<IndexTree> tree;
    std::unique_ptr<IndexPageStore> pages;
    UsageMapEditor map;
  };

  Status indexKey(const IndexState& ix, const Value& v, std::string* key) const;
  Status encodeFields(const std::vector<Value>& values, const std::vector<bool>& wanted,
                      std::vector<FieldBytes>* fields, std::vector<std::vector<std::uint8_t>>* longData,
                      const Value* autoValue = nullptr) const;
  Status placeLongValues(std::vector<FieldBytes>& fields, const std::vector<std::vector<std::uint8_t>>& longData,
                         const std::vector<bool>& wanted);
  Status findRowSpace(std::size_t size, PageNo* page);
  Status addRowToPage(const std::vector<std::uint8_t>& row, std::uint16_t flags, RowId* at);
  Status readSlot(RowId id, RowSlot* slot, PageRef* page);
  Status locate(RowId header, RowId* target, bool* moved);
  Status decodeStored(RowId at, std::vector<FieldBytes>* fields, std::vector<FieldRef>* refs, PageRef* page);
  Status noteRoom(PageNo page);
  Status writeDefinitionCounters();
  // Writes `pages` from the pager and syncs the file; nothing when empty.
  Status flushAndSync(std::span<const PageNo> pages);

  Pager& pager_;
  TableDef def_;
  std::optional<std::size_t> autoColumn_;
  PageAllocator allocator_;
  UsageMapEditor owned_, free_;
  std::vector<LongValueWriter> longValues_;  // one per column (unused for others)
  std::vector<std::unique_ptr<IndexState>> indexes_;
  PageNo current_ = 0;  // data page inserts go to
  std::set<PageNo> dataPages_;  // data pages changed since the last commit
  // The page last added to dataPages_: deletes in page order skip the set.
  PageNo lastDataPage_ = 0;
  bool lastDataPageValid_ = false;
  void markDataPage(PageNo page) {
    if (lastDataPageValid_ && lastDataPage_ == page) return;
    dataPages_.insert(page);
    lastDataPage_ = page;
    lastDataPageValid_ = true;
  }
  // Of those, pages no row on disk leads to yet (new pages, pages that got
  // moved rows): written before the pages that will point at them.
  std::set<PageNo> earlyPages_;
  bool definitionDirty_ = false;
  std::uint32_t committedAutoNumber_ = 0;  // counter as last written to the file
};

}  // namespace tivora::jet
