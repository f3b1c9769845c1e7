// A store that refuses its Nth insert, as a full disk would (tests only).
#pragma once

#include <memory>

#include "common/gbk.h"
#include "store/sql/memory_source.h"

namespace tivora {

// A table that refuses its Nth insert, as a full disk would.
class RefusingTable final : public sql::TableAccess {
 public:
  // `inner` is borrowed: the caller keeps it alive for as long as this table is used.
  RefusingTable(sql::TableAccess* inner, int failAt) : inner_(inner), failAt_(failAt) {}
  const std::string& name() const override { return inner_->name(); }
  const std::vector<sql::ColumnInfo>& columns() const override { return inner_->columns(); }
  sql::SqlStatus scan(const RowFn& fn, const std::vector<bool>* wanted) override { return inner_->scan(fn, wanted); }
  sql::SqlStatus nextAutoNumber(long long* out) override { return inner_->nextAutoNumber(out); }
  sql::SqlStatus insert(const std::vector<FieldValue>& values, long long* newId) override {
    // Counts attempts, refused ones included, and refuses only the one that equals the limit. With
    // 4, inserts 1 to 3 are stored, the fourth fails before it reaches the inner table, and a
    // fifth would go through again.
    if (++inserts_ == failAt_) return sql::SqlStatus::fail(StoreErrorCode::DiskFull, gbkFromUtf8("磁盘已满。"));
    return inner_->insert(values, newId);
  }
  sql::SqlStatus update(sql::RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& c) override {
    return inner_->update(row, c);
  }
  sql::SqlStatus remove(sql::RowHandle row) override { return inner_->remove(row); }
  sql::SqlStatus findById(long long id, sql::RowHandle* row, bool* found) override {
    return inner_->findById(id, row, found);
  }

 private:
  sql::TableAccess* inner_;
  int failAt_;
  int inserts_ = 0;
};

// Puts the refusing table in front of an ordinary store in memory, so rows stored before the
// refusal can be read back.
class RefusingSource final : public sql::DataSource {
 public:
  explicit RefusingSource(int failAt) : table_(memory_.addSourceTable(), failAt) {}
  sql::SqlStatus table(const std::string& name, sql::TableAccess** out) override {
    sql::TableAccess* inner = nullptr;
    // The lookup is made for its error, so an unknown name still fails as usual. A name that is
    // found leads to the one wrapper, whose count therefore runs on across lookups.
    TIVORA_SQL_TRY(memory_.table(name, &inner));
    *out = &table_;
    return {};
  }
  sql::SqlStatus commit() override { return memory_.commit(); }
  sql::SqlStatus close() override { return memory_.close(); }

 private:
  // Must stay declared before `table_`, whose constructor argument comes from it; members are
  // initialised in the order of their declaration.
  sql::MemorySource memory_;
  RefusingTable table_;
};

}  // namespace tivora
