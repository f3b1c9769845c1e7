#include "store/record_cursor.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/gbk.h"
#include "store/connection_core.h"
#include "store/db_connection.h"
#include "store/row_snapshot.h"
#include "store/sql/case_fold.h"
#include "store/sql/column_rules.h"
#include "store/sql/executor.h"

namespace tivora {

struct RecordCursor::State {
  std::shared_ptr<detail::ConnectionCore> core;
  std::uint64_t generation = 0;
  sql::TableAccess* table = nullptr;
  std::vector<sql::ColumnInfo> columns;
  std::vector<std::u16string> foldedNames;
  std::optional<std::size_t> idColumn;
  mutable std::size_t lastColumn = 0;  // a hint for column(); this object is used by one thread at a time
  std::unique_ptr<detail::RowSnapshot> rows;
  long long pos = 0;  // -1 before the first record, rows->size() after the last
  enum class Pending { None, New, Edit } pending = Pending::None;
  std::vector<std::size_t> changed;  // columns set since the last save
  // Records saved but not yet made durable. Saves made on the way (by AddNew
  // or a move) are committed in batches, so an import of many rows does not
  // wait for the disk once per row; Update and Close commit the rest.
  int uncommitted = 0;
  static constexpr int kCommitBatch = 20000;

  long long count() const { return static_cast<long long>(rows->size()); }
  bool onRecord() const { return pos >= 0 && pos < count(); }
  // Needs no lock: a cursor only gets a generation while a source is open,
  // and every change of source moves the generation on.
  bool connected() const { return core->generation.load(std::memory_order_acquire) == generation; }

  std::optional<std::size_t> column(const std::string& name) const {
    // Callers pass the names as stored, mostly in column order: try the
    // column after the last one found first. Folding is for other spellings.
    const std::size_t n = columns.size();
    std::size_t i = lastColumn + 1;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (i >= n) i = 0;
      if (columns[i].name == name) {
        lastColumn = i;
        return i;
      }
    }
    const std::u16string want = sql::foldedText(name);
    for (std::size_t i = 0; i < foldedNames.size(); ++i)
      if (foldedNames[i] == want) return i;
    return std::nullopt;
  }

  // Saves the pending record; the lock is held. On failure a new record is
  // dropped from the record set (its values cannot be stored) and an edit
  // is undone, so the next record starts clean.
  sql::SqlStatus save() {
    if (pending == Pending::None) return {};
    ++core->changes;
    const Pending what = pending;
    pending = Pending::None;
    std::vector<std::size_t> cols;
    cols.swap(changed);
    const auto row = static_cast<std::size_t>(pos);
    sql::SqlStatus s;
    if (!connected()) s = sql::SqlStatus::fail(detail::closedObjectMessage());
    else if (!table) s = sql::failUtf8("记录集不能更新：它不是来自一个表。");
    if (what == Pending::New) {
      long long id = 0;
      if (s.isOk()) s = table->insert(rows->editable(row), &id);
      if (s.isOk()) {
        if (idColumn) rows->editable(row)[*idColumn] = FieldValue::integer(id);
        rows->settle(row);
      } else {
        rows->erase(row);
        if (pos > count()) pos = count();
      }
    } else {
      std::vector<FieldValue>& values = rows->editable(row);
      sql::RowHandle handle = rows->handle(row);
      bool found = true;
      if (s.isOk() && idColumn) s = table->findById(values[*idColumn].asInteger(), &handle, &found);
      if (s.isOk() && !found) s = sql::failUtf8("找不到要更新的记录：它已被删除。");
      if (s.isOk()) {
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        std::vector<std::pair<std::size_t, FieldValue>> changes;
        for (std::size_t c : cols) changes.emplace_back(c, values[c]);
        s = table->update(handle, changes);
      }
      if (s.isOk()) rows->settle(row);
      else rows->undoEdit(row);
    }
    if (s.isOk() && ++uncommitted >= kCommitBatch) s = commit();
    return s;
  }

  sql::SqlStatus commit() {
    uncommitted = 0;
    if (!connected()) return {};
    sql::SqlStatus s = core->source->commit();
    if (!s.isOk()) ++core->changes;  // what was pending may be gone
    return s;
  }
};

RecordCursor::RecordCursor() = default;
RecordCursor::~RecordCursor() { Close(); }

bool RecordCursor::IsOpen() const { return state_ != nullptr; }

void RecordCursor::Close() {
  if (!state_) return;
  // A record never saved with Update is dropped; its reserved number stays
  // used, as the AutoNumber of an abandoned new record does. Records saved
  // on the way are made durable.
  if (state_->uncommitted > 0) {
    std::lock_guard<std::mutex> lock(state_->core->mutex);
    state_->commit();
  }
  state_.reset();
}

bool RecordCursor::Open(const std::string& source, DbConnection& connection, bool isStatement) {
  return Open(source, connection, isStatement, {}, nullptr);
}

bool RecordCursor::Open(const std::string& source, DbConnection& connection, bool isStatement,
                        const std::vector<std::string>& parameters, long long* affected) {
  Close();
  if (affected) *affected = 0;
  const std::string query = isStatement ? source : "SELECT * FROM " + source;
  auto core = connection.core();
  std::lock_guard<std::mutex> lock(core->mutex);
  if (!core->source) {
    setError(sql::SqlStatus::fail(detail::closedObjectMessage()));
    return false;
  }
  // Records another cursor saved on the way become durable before anything
  // else runs, so a failing statement cannot take them along.
  sql::SqlStatus s = core->source->commit();
  sql::Statement st;
  if (s.isOk()) s = sql::parseStatement(query, &st);
  if (!s.isOk() || st.kind != sql::Statement::Kind::Select) ++core->changes;
  sql::QueryResult result;
  // The statement's table is only known once it runs: the snapshot learns
  // the number of columns from the first row it packs.
  auto snapshot = std::make_unique<detail::RowSnapshot>(0);
  if (s.isOk()) s = sql::runStatement(*core->source, st, parameters, &result, affected, snapshot.get());
  setError(s);
  if (!s.isOk() || st.kind != sql::Statement::Kind::Select) return false;  // rows deleted or updated: nothing to hold
  auto state = std::make_unique<State>();
  state->core = core;
  state->generation = core->generation;
  state->table = result.table;
  state->columns = result.table->columns();
  for (std::size_t i = 0; i < state->columns.size(); ++i) {
    state->foldedNames.push_back(sql::foldedText(state->columns[i].name));
    if (state->columns[i].autoNumber) state->idColumn = i;
  }
  snapshot->setColumns(state->columns.size());
  snapshot->reorder(result.order);
  state->rows = std::move(snapshot);
  state->pos = 0;
  state_ = std::move(state);
  return true;
}

template <typename Step>
bool RecordCursor::moveWith(Step step) {
  if (!state_) {
    setError(sql::SqlStatus::fail(detail::closedObjectMessage()));
    return false;
  }
  State& st = *state_;
  std::lock_guard<std::mutex> lock(st.core->mutex);
  const sql::SqlStatus s = step(st, st.save());
  setError(s);
  return s.isOk();
}

bool RecordCursor::MoveFirst() {
  return moveWith([](State& st, sql::SqlStatus s) {
    st.pos = 0;
    if (s.isOk() && st.count() == 0) s = sql::SqlStatus::fail(detail::noCurrentRecordMessage());
    return s;
  });
}

bool RecordCursor::MoveNext() {
  return moveWith([](State& st, sql::SqlStatus s) {
    if (st.pos >= st.count()) {
      if (s.isOk()) s = sql::SqlStatus::fail(detail::noCurrentRecordMessage());
    } else {
      st.pos = std::max(st.pos, -1LL) + 1;
    }
    return s;
  });
}

bool RecordCursor::AtEnd() const { return !state_ || state_->pos >= state_->count(); }

int RecordCursor::FieldCount() const { return state_ ? static_cast<int>(state_->columns.size()) : 0; }

std::string RecordCursor::FieldName(int index) const {
  if (!state_ || index < 0 || index >= FieldCount()) return {};
  return state_->columns[static_cast<std::size_t>(index)].name;
}

bool RecordCursor::AddNew() {
  if (!state_) {
    setError(sql::SqlStatus::fail(detail::closedObjectMessage()));
    return false;
  }
  State& st = *state_;
  std::lock_guard<std::mutex> lock(st.core->mutex);
  sql::SqlStatus saved = st.save();
  if (!st.connected() || !st.table) {
    setError(sql::SqlStatus::fail(!st.connected() ? detail::closedObjectMessage() : gbkFromUtf8("记录集不能添加记录：它不是来自一个表。")));
    return false;
  }
  std::vector<FieldValue> values(st.columns.size());
  if (st.idColumn) {
    long long next = 0;
    sql::SqlStatus s = st.table->nextAutoNumber(&next);
    if (!s.isOk()) {
      setError(s);
      return false;
    }
    long long& reserved = st.core->reservedNext[st.table];
    const long long id = std::max(next, reserved);
    reserved = id + 1;
    values[*st.idColumn] = FieldValue::integer(id);
  }
  st.rows->appendNew(std::move(values));
  st.pos = st.count() - 1;
  st.pending = State::Pending::New;
  setError(saved);
  return saved.isOk();
}

bool RecordCursor::Update() {
  if (!state_) {
    setError(sql::SqlStatus::fail(detail::closedObjectMessage()));
    return false;
  }
  std::lock_guard<std::mutex> lock(state_->core->mutex);
  sql::SqlStatus s = state_->save();
  sql::SqlStatus c = state_->commit();
  setError(s.isOk() ? c : s);
  return lastError_.empty();
}

bool RecordCursor::MoveLast() {
  return moveWith([](State& st, sql::SqlStatus s) {
    if (s.isOk() && st.count() == 0) s = sql::SqlStatus::fail(detail::noCurrentRecordMessage());
    if (st.count() > 0) st.pos = st.count() - 1;
    return s;
  });
}

bool RecordCursor::MovePrevious() {
  return moveWith([](State& st, sql::SqlStatus s) {
    if (st.pos < 0) {
      if (s.isOk()) s = sql::SqlStatus::fail(detail::noCurrentRecordMessage());
    } else {
      st.pos = std::min(st.pos, st.count()) - 1;
    }
    return s;
  });
}

long long RecordCursor::RecordCount() const {
  return state_ ? state_->count() : 0;
}

bool RecordCursor::SetField(const std::string& name, const std::string& value) {
  if (name.empty()) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("字段名为空")));
    return false;
  }
  if (!state_) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("找不到记录")));
    return false;
  }
  State& st = *state_;
  const auto col = st.column(name);
  if (!col) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("找不到字段")));
    return false;
  }
  std::lock_guard<std::mutex> lock(st.core->mutex);
  if (!st.connected()) {
    setError(sql::SqlStatus::fail(detail::closedObjectMessage()));
    return false;
  }
  if (!st.onRecord()) {
    setError(sql::SqlStatus::fail(detail::noCurrentRecordMessage()));
    return false;
  }
  const sql::ColumnInfo& info = st.columns[*col];
  if (info.autoNumber) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("字段“") + info.name + gbkFromUtf8("”不能更新：它由数据库自动编号。")));
    return false;
  }
  FieldValue v = FieldValue::text(value);
  sql::SqlStatus s = sql::fitToColumn(info, &v);
  if (!s.isOk()) {
    setError(s);
    return false;
  }
  st.rows->editable(static_cast<std::size_t>(st.pos))[*col] = std::move(v);
  if (st.pending == State::Pending::None) st.pending = State::Pending::Edit;
  st.changed.push_back(*col);
  setError({});
  return true;
}

FieldValue RecordCursor::GetField(const std::string& name) {
  if (name.empty()) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("字段名为空")));
    return {};
  }
  if (!state_) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("找不到记录")));
    return {};
  }
  State& st = *state_;
  const auto col = st.column(name);
  if (!col) {
    setError(sql::SqlStatus::fail(gbkFromUtf8("找不到字段")));
    return {};
  }
  // The snapshot belongs to this record set alone: reading it needs no lock
  // on the connection.
  if (!st.connected()) {
    setError(sql::SqlStatus::fail(detail::closedObjectMessage()));
    return {};
  }
  if (!st.onRecord()) {
    setError(sql::SqlStatus::fail(detail::noCurrentRecordMessage()));
    return {};
  }
  setError({});
  return st.rows->get(static_cast<std::size_t>(st.pos), *col);
}

}  // namespace tivora
