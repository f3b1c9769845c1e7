// A table of an open database: its definition and the read path.
//
// A Table refers to its Database's pager; it must not outlive the Database.
// Not thread-safe (shares the database's pager).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "store/jet/column_value.h"
#include "store/jet/cursor.h"
#include "store/jet/data_page.h"
#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"
#include "store/jet/table_def.h"

namespace tivora::jet {

struct Row {
  RowId id;                   // the slot the row is reached through (stable)
  RowId stored;               // where its bytes are; differs for relocated rows
  std::vector<Value> values;  // table order
};

class Table {
 public:
  Table(Pager& pager, TableDef def) : pager_(&pager), def_(std::move(def)) {}

  const TableDef& def() const { return def_; }
  PageNo tdefPage() const { return def_.firstPage; }
  Pager& pager() { return *pager_; }
  // Re-reads the definition from the file (after a writer changed it).
  Status reload();

  // Streams every live row in the order of the owned pages and their slots;
  // deleted rows and overflow targets are skipped, overflow headers are
  // followed. Stops early when `visit` returns false.
  Status scan(const std::function<bool(const Row&)>& visit, const ReadOptions& options = {});
  Cursor cursor(const ReadOptions& options = {});

  // The row reached through slot `id` (overflow followed). A deleted slot or
  // an overflow target is NotFound.
  Status readRow(RowId id, Row* out);

  // Decodes the fields of a row already located (raw bytes of its slot).
  Status decodeValues(const std::uint8_t* row, std::size_t size, PageNo pageNo, std::vector<Value>* out,
                      const ReadOptions& options = {});

  // Decodes one field of column `col` (index into def().columns).
  Status decodeField(std::size_t col, const FieldRef& field, PageNo pageNo, Value* out,
                     TextForm form = TextForm::Decoded);

 private:
  Pager* pager_;
  TableDef def_;
};

}  // namespace tivora::jet
