// Runs parsed statements on a DataSource.
//
// Text comparisons (=, <>, <, >, IN and grouping) ignore letter case; a
// comparison with NULL is neither true nor false; NULLs form one group. The
// IN-subquery is evaluated once per statement into a hash set, so a
// duplicate filter is linear in the rows. Writing statements call
// DataSource::commit() once when done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/sql/statement.h"
#include "store/sql/table_access.h"

namespace tivora::sql {

struct QueryRow {
  RowHandle handle = 0;
  std::vector<FieldValue> values;  // in the table's column order
};

// Receives the rows of a query as they are read, for a caller that keeps
// them in its own form. `values` may be moved from.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void add(RowHandle handle, std::vector<FieldValue>& values) = 0;
  // About how many rows will come (0 when unknown), before the first one.
  virtual void expect(std::size_t rows) { (void)rows; }
};

struct QueryResult {
  TableAccess* table = nullptr;  // the table the rows came from
  std::vector<QueryRow> rows;    // without a sink: the rows in result order
  // With a sink: result position -> index of the row in the order it was
  // given to the sink.
  std::vector<std::size_t> order;
};

// Runs `statement` with `parameters` (GBK texts) bound to its "?" in order.
// A SELECT fills `result` (required then) and sets *affected to 0; its rows
// go to `sink` when one is given. DELETE and UPDATE set *affected (when
// given) to the number of rows changed.
SqlStatus runStatement(DataSource& source, const Statement& statement, const std::vector<std::string>& parameters,
                       QueryResult* result, long long* affected, RowSink* sink = nullptr);

}  // namespace tivora::sql
