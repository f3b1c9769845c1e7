// One table of an open Jet 4 database seen through TableAccess. Owned by
// the JetSource that opened it; must not outlive the database.
#pragma once

#include <memory>
#include <string>

#include "store/jet/column_value.h"
#include "store/jet/database.h"
#include "store/sql/table_access.h"

namespace tivora::sql {

class JetTable;

// Opens the table `name` (exact stored name) of `db`. `gbkPath` names the
// file in messages.
SqlStatus openJetTable(jet::Database& db, const std::u16string& name, const std::string& gbkPath,
                       std::unique_ptr<JetTable>* out);

// Value conversions at the engine's edge (texts UTF-16 <-> GBK).
FieldValue fieldFromJet(jet::ColumnType type, jet::Value&& value);
jet::Value jetFromField(jet::ColumnType type, const FieldValue& value);

class JetTable final : public TableAccess {
 public:
  ~JetTable() override;
  const std::string& name() const override { return name_; }
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  SqlStatus scan(const RowFn& fn) override;
  SqlStatus nextAutoNumber(long long* out) override;
  SqlStatus insert(const std::vector<FieldValue>& values, long long* newId) override;
  SqlStatus update(RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& changes) override;
  SqlStatus remove(RowHandle row) override;
  SqlStatus findById(long long id, RowHandle* row, bool* found) override;

  // Writes out what the table's writes left in memory.
  SqlStatus commit();

 private:
  friend SqlStatus openJetTable(jet::Database&, const std::u16string&, const std::string&,
                                std::unique_ptr<JetTable>*);
  struct Engine;
  JetTable() = default;

  std::string name_;
  std::string path_;
  std::vector<ColumnInfo> columns_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tivora::sql
