/*
 * Keeps tables as vectors of optional rows and serves them through the same interface the
 * statements use. A row's handle is its index, and a removed row leaves an empty slot behind, so
 * the other handles stay valid. Lookups by number and row counts walk the slots and skip the empty
 * ones. The source owns its tables and only counts commits, since changes take effect at once.
 */
#include "store/sql/memory_source.h"

#include "common/gbk.h"
#include "store/sql/case_fold.h"

namespace tivora::sql {

MemoryTable::MemoryTable(std::string name, std::vector<ColumnInfo> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  // If several columns are marked, the last one becomes the numbered column.
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].autoNumber) autoColumn_ = i;
}

SqlStatus MemoryTable::scan(const RowFn& fn, const std::vector<bool>* wanted) {
  std::vector<FieldValue> values;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!rows_[i]) continue;
    // The callback gets a copy because it may move values out, which would otherwise empty the
    // stored row.
    values = *rows_[i];
    // Columns not asked for read as empty, as a file's would: a statement
    // that forgets one of its columns then fails here too.
    if (wanted)
      for (std::size_t c = 0; c < values.size(); ++c)
        if (c >= wanted->size() || !(*wanted)[c]) values[c] = FieldValue();
    if (!fn(i, values)) break;
  }
  return {};
}

SqlStatus MemoryTable::nextAutoNumber(long long* out) {
  *out = autoColumn_ ? nextId_ : 0;
  return {};
}

// An empty number slot takes the counter; a given number is checked for duplicates first, before
// anything changes. With the counter at 1, inserting 7 moves it to 8, and inserting 3 afterwards
// leaves it at 8.
SqlStatus MemoryTable::insert(const std::vector<FieldValue>& values, long long* newId) {
  if (values.size() != columns_.size()) return failUtf8("字段个数不符。");
  std::vector<FieldValue> row = values;
  long long id = 0;
  if (autoColumn_) {
    FieldValue& slot = row[*autoColumn_];
    if (slot.isEmpty()) {
      id = nextId_;
    } else {
      id = slot.asInteger();
      bool found = false;
      RowHandle h = 0;
      findById(id, &h, &found);
      if (found) return failUtf8(StoreErrorCode::Constraint, "索引或主关键字中出现重复值。");
    }
    slot = FieldValue::integer(id);
    if (id >= nextId_) nextId_ = id + 1;
  }
  rows_.push_back(std::move(row));
  if (newId) *newId = id;
  return {};
}

SqlStatus MemoryTable::update(RowHandle row, const std::vector<std::pair<std::size_t, FieldValue>>& changes) {
  if (row >= rows_.size() || !rows_[row]) return failUtf8("找不到记录。");
  for (const auto& [col, v] : changes) {
    if (col >= columns_.size()) return failUtf8("找不到字段。");
    (*rows_[row])[col] = v;
  }
  return {};
}

SqlStatus MemoryTable::remove(RowHandle row) {
  if (row >= rows_.size() || !rows_[row]) return failUtf8("找不到记录。");
  // Clears the slot instead of erasing it, as erasing would shift the handles of later rows.
  rows_[row].reset();
  return {};
}

// Without a numbered column nothing is ever found, which still counts as success. The row output
// is left untouched when there is no match.
SqlStatus MemoryTable::findById(long long id, RowHandle* row, bool* found) {
  *found = false;
  if (!autoColumn_) return {};
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] && (*rows_[i])[*autoColumn_].asInteger() == id) {
      *row = i;
      *found = true;
      break;
    }
  }
  return {};
}

std::size_t MemoryTable::liveRows() const {
  std::size_t n = 0;
  for (const auto& r : rows_) n += r ? 1 : 0;
  return n;
}

MemoryTable* MemorySource::addTable(const std::string& name, std::vector<ColumnInfo> columns) {
  // Tables are held by pointer, so the addresses handed out survive growth of the vector.
  tables_.push_back(std::make_unique<MemoryTable>(name, std::move(columns)));
  return tables_.back().get();
}

MemoryTable* MemorySource::addSourceTable() {
  std::vector<ColumnInfo> cols = {
      {"ID", ColumnKind::Integer, true, 0},
      {gbkFromUtf8("节目名称"), ColumnKind::Memo, false, 0},
      {gbkFromUtf8("直播地址"), ColumnKind::Memo, false, 0},
      {gbkFromUtf8("添加时间"), ColumnKind::Text, false, 255},
      {gbkFromUtf8("检测信息"), ColumnKind::Text, false, 255},
  };
  return addTable(gbkFromUtf8("电视直播源"), std::move(cols));
}

SqlStatus MemorySource::table(const std::string& name, TableAccess** out) {
  // Both names are folded before comparing, so letter case does not matter; the first match wins
  // if two tables share a name.
  const std::u16string want = foldedText(name);
  for (auto& t : tables_) {
    if (foldedText(t->name()) == want) {
      *out = t.get();
      return {};
    }
  }
  return SqlStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("找不到输入表或查询“") + name + gbkFromUtf8("”。"));
}

}  // namespace tivora::sql
