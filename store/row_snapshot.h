// The rows a record set holds: a snapshot taken when it was opened, packed
// into large blocks (one small entry per row instead of an object per
// field), plus the rows added or changed through the record set, kept
// unpacked. Internal to the record layer; used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/field_value.h"
#include "store/sql/executor.h"

namespace tivora::detail {

class RowSnapshot final : public sql::RowSink {
 public:
  // `columns` may be 0 while the rows come in and be set before any other
  // use (a row is packed with all the values it is given).
  explicit RowSnapshot(std::size_t columns) : columns_(columns) {}
  // Hands its blocks back to a small process-wide pool: a reload right after
  // another then writes into memory that is already mapped.
  ~RowSnapshot() override;
  RowSnapshot(const RowSnapshot&) = delete;
  RowSnapshot& operator=(const RowSnapshot&) = delete;
  void setColumns(std::size_t columns) { columns_ = columns; }
  void expect(std::size_t rows) override { rows_.reserve(rows); }

  // Adds a row as read (values in column order).
  void add(sql::RowHandle handle, std::vector<FieldValue>& values) override;
  void add(sql::RowHandle handle, const std::vector<FieldValue>& values);
  // Puts the rows in result order: order[i] is the index, in the order
  // they were added, of the row that comes i-th.
  void reorder(const std::vector<std::size_t>& order);

  std::size_t size() const { return rows_.size(); }
  sql::RowHandle handle(std::size_t row) const { return rows_[row].handle; }
  // Precondition: row < size(), column < the column count.
  FieldValue get(std::size_t row, std::size_t column) const;

  // The values of a row to change in place (unpacked on first use).
  std::vector<FieldValue>& editable(std::size_t row);
  // Adds a row at the end that is not stored yet.
  void appendNew(std::vector<FieldValue> values);
  // Packs a row changed through editable() again once it is stored.
  void settle(std::size_t row);
  // Drops the changes made through editable() to a row read from the table.
  void undoEdit(std::size_t row);
  void erase(std::size_t row);

 private:
  struct Entry {
    sql::RowHandle handle = 0;
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::int32_t edited = -1;  // index into edited_, or -1 when packed
  };
  static constexpr std::size_t kBlockSize = 1 << 20;

  std::size_t columns_;
  std::vector<Entry> rows_;
  std::vector<std::string> blocks_;
  std::vector<std::vector<FieldValue>> edited_;
  std::vector<std::int32_t> freeEdited_;  // slots of edited_ no row uses
};

}  // namespace tivora::detail
