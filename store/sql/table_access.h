// The narrow view of a database that the statements run on: tables with
// columns in order, rows streamed with a stable handle, and the four writes.
//
// Values are FieldValue: working text (GBK) for text and memo columns,
// integers, real numbers, logicals, bytes. An implementation converts to the
// file's own forms. Objects are not thread-safe: the connection above runs
// one operation at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/field_value.h"
#include "store/sql/sql_status.h"

namespace tivora::sql {

// Identifies a row for as long as the row exists (updates keep it valid).
using RowHandle = std::uint64_t;

enum class ColumnKind { Integer, Real, Logical, Text, Memo, Bytes, Other };

struct ColumnInfo {
  std::string name;          // GBK
  ColumnKind kind = ColumnKind::Other;
  bool autoNumber = false;   // filled by the engine; statements may not set it
  std::uint32_t maxChars = 0;  // Text: longest value in characters; 0 = no limit
};

class TableAccess {
 public:
  virtual ~TableAccess() = default;

  virtual const std::string& name() const = 0;  // GBK, as stored
  virtual const std::vector<ColumnInfo>& columns() const = 0;

  // Calls `fn` for every live row with its handle and values in column
  // order; `fn` may move the values out. Returning false from `fn` stops the
  // scan. The table must not be changed during a scan. With `wanted` (one
  // entry per column) only the columns marked true need hold their values;
  // the others may read as empty.
  using RowFn = std::function<bool(RowHandle, std::vector<FieldValue>&)>;
  virtual SqlStatus scan(const RowFn& fn, const std::vector<bool>* wanted = nullptr) = 0;

  // About how many rows the table holds (to size buffers); 0 when unknown.
  virtual std::size_t rowCountHint() const { return 0; }

  // The number the next insert would give the AutoNumber column (0 when the
  // table has none).
  virtual SqlStatus nextAutoNumber(long long* out) = 0;

  // Adds a row; `values` in column order. An empty AutoNumber slot gets the
  // next number; an integer there is taken as the row's number, and the
  // counter moves past it. `newId` receives the row's number (0 without an
  // AutoNumber column).
  virtual SqlStatus insert(const std::vector<FieldValue>& values, long long* newId) = 0;

  // Sets the given columns (index, value) of one row.
  virtual SqlStatus update(RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& changes) = 0;

  virtual SqlStatus remove(RowHandle row) = 0;

  // Finds the row whose AutoNumber column holds `id`; `found` false when
  // none does.
  virtual SqlStatus findById(long long id, RowHandle* row, bool* found) = 0;
};

// A database file seen through TableAccess.
class DataSource {
 public:
  virtual ~DataSource() = default;
  // The table called `name` (GBK; letter case ignored). The pointer stays
  // valid until close() or destruction. Failure names the missing table.
  virtual SqlStatus table(const std::string& name, TableAccess** out) = 0;
  // Makes the changes so far durable; called after every writing statement
  // or record save.
  virtual SqlStatus commit() = 0;
  // Writes out and releases the file.
  virtual SqlStatus close() = 0;
};

}  // namespace tivora::sql
