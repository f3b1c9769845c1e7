// A DataSource kept in memory: tables with columns, rows and an AutoNumber
// counter, for tests of the statements and the record layer without a file.
// Not thread-safe (the connection serialises).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/sql/table_access.h"

namespace tivora::sql {

class MemoryTable final : public TableAccess {
 public:
  MemoryTable(std::string name, std::vector<ColumnInfo> columns);

  const std::string& name() const override { return name_; }
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  SqlStatus scan(const RowFn& fn, const std::vector<bool>* wanted = nullptr) override;
  SqlStatus nextAutoNumber(long long* out) override;
  SqlStatus insert(const std::vector<FieldValue>& values, long long* newId) override;
  SqlStatus update(RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& changes) override;
  SqlStatus remove(RowHandle row) override;
  SqlStatus findById(long long id, RowHandle* row, bool* found) override;

  std::size_t liveRows() const;

 private:
  std::string name_;
  std::vector<ColumnInfo> columns_;
  std::vector<std::optional<std::vector<FieldValue>>> rows_;  // handle = index
  std::optional<std::size_t> autoColumn_;
  long long nextId_ = 1;
};

class MemorySource final : public DataSource {
 public:
  // Adds a table; returns it (owned by the source).
  MemoryTable* addTable(const std::string& name, std::vector<ColumnInfo> columns);
  // Adds the program's table 电视直播源 with its five columns.
  MemoryTable* addSourceTable();

  SqlStatus table(const std::string& name, TableAccess** out) override;
  SqlStatus commit() override { ++commits_; return {}; }
  SqlStatus close() override { return {}; }

  int commits() const { return commits_; }

 private:
  std::vector<std::unique_ptr<MemoryTable>> tables_;
  int commits_ = 0;
};

}  // namespace tivora::sql
